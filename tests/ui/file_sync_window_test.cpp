/*
 * Drives the compare-and-upload panel inside the real main window and checks what it displays,
 * what it enables and which callbacks it fires. The tests push state in through the window's
 * setters, act on items found by object name with synthetic mouse and key events, then read QML
 * properties back or compare the recorded callback strings. The callbacks only append to a list,
 * so a click on a command button leaves the connection, the counts and the visibility as the test
 * set them. Geometry and list rows settle later than the setters return, so the tests process
 * events or wait for a frame before measuring them.
 */
#include "support/main_window_fixture.h"

#include "app/sync/sync_handlers.h"

#include <QAccessible>
#include <QQmlContext>
#include <QQmlProperty>
#include <vector>

using app::FileRow;
using app::MainWindow;

namespace {

// Reads by QML property name, so it works for labels and input fields alike. An item without such
// a property yields an empty string, not an error.
QString text_of(QQuickItem* item) {
    return QQmlProperty::read(item, "text").toString();
}
// Compares as QColor so that the notation used in the QML does not matter. A missing property
// gives an invalid colour, which equals none of the expected ones.
QColor colour_of(QQuickItem* item) {
    return QQmlProperty::read(item, "color").value<QColor>();
}

// The compare-and-upload window in the real main window: properties set by the test, the
// window's callbacks recorded.
class FileSyncWindowTest : public MainWindowFixture {
protected:
    // Each callback is recorded as a word plus its argument, so the tests can compare the whole
    // list and notice a missing, extra or misordered call. File callbacks carry the row's path,
    // while the folder callbacks carry the row's label: a click on the css folder is recorded as
    // "folder ▼ 📁 css".
    void SetUp() override {
        MainWindowFixture::SetUp();
        window().on_toggle_folder([this](const QString& v) { calls_.push_back("folder " + v); });
        window().on_toggle_folder_selection(
            [this](const QString& v) { calls_.push_back("folder box " + v); });
        window().on_toggle_file_selection(
            [this](const QString& v) { calls_.push_back("file " + v); });
        window().on_ssh_connect([this] { calls_.push_back("connect"); });
        window().on_ssh_disconnect([this] { calls_.push_back("disconnect"); });
        // The argument is a direction, not a position: the previous button records "step -1" and
        // the next button "step 1".
        window().on_select_ssh_profile(
            [this](int step) { calls_.push_back(QStringLiteral("step %1").arg(step)); });
        window().on_close_sync_window([this] { calls_.push_back("close"); });
        window().on_open_ssh_settings([this] { calls_.push_back("settings"); });
        window().on_sync_compare([this] { calls_.push_back("compare"); });
        window().on_sync_select_all([this] { calls_.push_back("all"); });
        window().on_sync_deselect_all([this] { calls_.push_back("none"); });
        window().on_sync_upload_selected([this] { calls_.push_back("upload"); });
        window().on_open_sync_window([this] { calls_.push_back("open"); });
    }

    // Call this before looking up the panel's items. The check follows the setter without waiting
    // for a frame, so the layer has to be there as soon as the property changes.
    void open() {
        show();
        window().set_sync_window_visible(true);
        ASSERT_NE(item("fileSyncWindow"), nullptr);
    }

    // Whether an item of that name exists in the window now.
    bool present(const char* name) {
        // Meant for items that are created and removed with the state, such as the progress bar,
        // where asking whether they are enabled would need an item that may not exist.
        return find_item(view().contentItem(), QString::fromUtf8(name)) != nullptr;
    }

    // Collects the matches depth first, parents before children. That order need not be the order
    // on screen, so a caller that depends on rows from top to bottom must sort them by position.
    std::vector<QQuickItem*> items_named(const QString& name) {
        std::vector<QQuickItem*> found;
        // A std::function rather than auto, because the lambda calls itself by name.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
            if (at->objectName() == name) {
                found.push_back(at);
            }
            for (QQuickItem* child : at->childItems()) {
                walk(child);
            }
        };
        walk(view().contentItem());
        return found;
    }

    // The folder row is the one with an empty path; its clicks are told apart from file clicks
    // that way and reported by label. Only css/site.css has the third field set, which is what its
    // checked box comes from.
    static QList<FileRow> tree() {
        return {
            {"index.html", "[新增] index.html  (1.0 KB)", false, false},
            {"", "▼ 📁 css", false, false},
            {"css/site.css", "[修改] site.css  (2.0 KB → 1.5 KB)", true, false},
        };
    }

    // In order of arrival; the tests compare it as a whole, usually once at the end.
    QStringList calls_;
};

TEST_F(FileSyncWindowTest, CompareNeedsBothPathsAndNoRunningAction) {
    open();
    struct Case {
        const char* local;
        const char* remote;
        bool busy;
        bool uploading;
        bool enabled;
    };
    // The first case meets every condition and each later one breaks exactly one of them, so a
    // failure points at the condition that is ignored. Every case sets all four properties, hence
    // nothing carries over from the case before.
    const Case cases[] = {
        {"/site", "/var/www/html", false, false, true},
        {"", "/var/www/html", false, false, false},
        {"/site", "", false, false, false},
        {"/site", "/var/www/html", true, false, false},
        {"/site", "/var/www/html", false, true, false},
    };
    QQuickItem* compare = item("compareButton");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.local << "|" << c.remote << " " << c.busy << " " << c.uploading);
        window().set_sync_local_path(c.local);
        window().set_sync_remote_path(c.remote);
        window().set_sync_busy(c.busy);
        window().set_sync_uploading(c.uploading);
        EXPECT_EQ(compare->isEnabled(), c.enabled);
    }
    // The last case left uploading on, which would keep the button disabled whatever is typed.
    window().set_sync_busy(false);
    window().set_sync_uploading(false);
    window().set_sync_local_path("");
    QQuickItem* local = item("localPathField");
    local->forceActiveFocus();
    // A real key press shows that the field writes back to the window's property. The remote path
    // is still "/var/www/html" from the last case, so the single letter "s" is enough to enable
    // the button.
    QTest::keyClick(&view(), 's');
    EXPECT_EQ(window().get_sync_local_path(), "s");
    EXPECT_TRUE(compare->isEnabled());
    click(compare);
    EXPECT_EQ(calls_, QStringList{"compare"});
}

TEST_F(FileSyncWindowTest, SelectionButtonsFollowTheCountsAndTheCounterShowsThem) {
    open();
    struct Case {
        int diff;
        int selected;
        bool busy;
        bool uploading;
        bool select_buttons;
        bool upload;
    };
    // The select buttons need differences and no running action; upload also needs a selection.
    // With 7 differences and 0 selected, the select buttons are enabled and upload is not; with 3
    // selected, all three are, until busy or uploading disables them together.
    const Case cases[] = {
        {0, 0, false, false, false, false}, {7, 0, false, false, true, false},
        {7, 3, false, false, true, true},   {7, 3, true, false, false, false},
        {7, 3, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.diff << "/" << c.selected << " " << c.busy << " " << c.uploading);
        window().set_sync_diff_count(c.diff);
        window().set_sync_selected_count(c.selected);
        window().set_sync_busy(c.busy);
        window().set_sync_uploading(c.uploading);
        EXPECT_EQ(item("selectAllButton")->isEnabled(), c.select_buttons);
        EXPECT_EQ(item("deselectAllButton")->isEnabled(), c.select_buttons);
        EXPECT_EQ(item("uploadSelectedButton")->isEnabled(), c.upload);
        // What stays usable while an action runs.
        for (const char* name :
             {"syncCloseButton", "sshSettingsButton", "localPathField", "showAddedBox"}) {
            EXPECT_TRUE(item(name)->isEnabled()) << name;
        }
    }
    window().set_sync_diff_count(7);
    window().set_sync_selected_count(3);
    EXPECT_EQ(text_of(item("selectionCounter")), "已选 3 / 7 项");
    // Uploading is still on from the last case, and the clicks below would have no effect on
    // disabled buttons.
    window().set_sync_busy(false);
    window().set_sync_uploading(false);
    for (const char* name : {"selectAllButton", "deselectAllButton", "uploadSelectedButton",
                             "syncCloseButton", "sshSettingsButton"}) {
        // The close click only records "close" and does not hide the panel, so the settings button
        // after it can still be found and clicked.
        click(item(name));
    }
    EXPECT_EQ(calls_, (QStringList{"all", "none", "upload", "close", "settings"}));
}

TEST_F(FileSyncWindowTest, TheSshRowFollowsTheProfileAndTheConnection) {
    open();
    // -1 stands for no profile and disables the whole row; 0 is already a valid position. The loop
    // ends on 2, which leaves the buttons enabled for the clicks that follow.
    for (const int position : {-1, 0, 2}) {
        window().set_ssh_profile_index(position);
        EXPECT_EQ(item("previousProfileButton")->isEnabled(), position >= 0);
        EXPECT_EQ(item("nextProfileButton")->isEnabled(), position >= 0);
        EXPECT_EQ(item("connectButton")->isEnabled(), position >= 0);
    }
    click(item("previousProfileButton"));
    click(item("nextProfileButton"));

    QQuickItem* label = item("profileLabel");
    // No label has been set yet, so this is the row's own fallback text, in the disconnected
    // colour.
    EXPECT_EQ(text_of(label), "无连接");
    EXPECT_EQ(colour_of(label), QColor("#666666"));
    window().set_ssh_profile_label("生产服务器");
    struct Case {
        bool connected;
        const char* dot;
        const char* state;
        const char* state_colour;
        const char* label_colour;
        int weight;
    };
    // Connected comes first and disconnected second, so the second pass also shows that colour,
    // weight and button return after a connection ends.
    for (const Case& c : {Case{true, "#22c55e", "已连接", "#166534", "#166534", 600},
                          Case{false, "#cccccc", "未连接", "#999999", "#666666", 400}}) {
        SCOPED_TRACE(c.connected);
        window().set_ssh_connected(c.connected);
        ASSERT_TRUE(wait_for_frames(view())); // the new button is laid out in a frame
        EXPECT_EQ(colour_of(item("connectionDot")), QColor(c.dot));
        EXPECT_EQ(text_of(item("connectionState")), QString::fromUtf8(c.state));
        EXPECT_EQ(colour_of(item("connectionState")), QColor(c.state_colour));
        EXPECT_EQ(text_of(label), "生产服务器");
        EXPECT_EQ(colour_of(label), QColor(c.label_colour));
        EXPECT_EQ(QQmlProperty::read(label, "font.weight").toInt(), c.weight);
        // The two buttons replace each other instead of one being disabled, hence the test for
        // presence.
        EXPECT_EQ(present("disconnectButton"), c.connected);
        EXPECT_EQ(present("connectButton"), !c.connected);
        // Clicks whichever button exists now. The callback does not alter the connected flag; only
        // the setter above does.
        click(item(c.connected ? "disconnectButton" : "connectButton"));
    }
    EXPECT_EQ(calls_, (QStringList{"step -1", "step 1", "disconnect", "connect"}));
}

TEST_F(FileSyncWindowTest, FiltersAndPathsAreBoundBothWays) {
    open();
    // Pairs each box with the getter of the property it should change, so a box wired to the wrong
    // filter fails under its own name.
    const std::pair<const char*, bool (MainWindow::*)() const> boxes[] = {
        {"showAddedBox", &MainWindow::get_sync_show_added},
        {"showModifiedBox", &MainWindow::get_sync_show_modified},
        {"showDeletedBox", &MainWindow::get_sync_show_deleted},
    };
    for (const auto& [name, getter] : boxes) {
        QQuickItem* box = item(name);
        click(box);
        // One click turns the filter off, so all three start switched on.
        EXPECT_FALSE((window().*getter)()) << name;
        EXPECT_FALSE(QQmlProperty::read(box, "checked").toBool());
    }
    // This box has just been clicked. A click that overwrote the QML binding would leave the box
    // deaf to later changes from code, and this would catch it.
    window().set_sync_show_deleted(true);
    EXPECT_TRUE(QQmlProperty::read(item("showDeletedBox"), "checked").toBool());
    window().set_sync_remote_path("/srv/www");
    EXPECT_EQ(text_of(item("remotePathField")), "/srv/www");
}

TEST_F(FileSyncWindowTest, TheProgressBarShowsOnlyWhileUploadingAndTakesNoRoomOtherwise) {
    open();
    QQuickItem* frame = item("fileListFrame");
    ASSERT_TRUE(wait_for_frames(view())); // layouts settle in a frame
    // The list's height without the bar is the baseline for both directions: it must shrink by 16
    // when the bar appears and return to exactly this value afterwards.
    const qreal full = frame->height();
    EXPECT_FALSE(present("uploadProgressBar"));
    window().set_sync_uploading(true);
    // The bar must exist at once, while the height below is polled for up to a second because the
    // layout follows later.
    ASSERT_TRUE(present("uploadProgressBar"));
    // The bar's 6 and one spacing of 10.
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->height() == full - 16; }, 1000))
        << frame->height();
    EXPECT_EQ(item("uploadProgressBar")->width(), 852);
    // The fill is the percentage of 852, so 50 gives 426. At 0 it is still 17.04, which is 2 % of
    // 852, so an upload that has just begun already shows a sliver.
    for (const auto& [percent, width] :
         {std::pair{0.0, 17.04}, std::pair{50.0, 426.0}, std::pair{100.0, 852.0}}) {
        window().set_upload_progress(percent);
        EXPECT_DOUBLE_EQ(item("uploadProgressFill")->width(), width) << percent;
    }
    window().set_sync_uploading(false);
    EXPECT_FALSE(present("uploadProgressBar"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->height() == full; }, 1000));
}

TEST_F(FileSyncWindowTest, LongStatusTextsWrapWithinThePanelAndCoverNoButton) {
    open();
    // The items compared here have different parents, so their rectangles are brought into scene
    // coordinates first.
    const auto scene_rect = [](QQuickItem* at) { return at->mapRectToScene(at->boundingRect()); };
    QQuickItem* status = item("syncStatusText");
    const QString host_key =
        "SSH连接失败: SSH 错误: 主机密钥校验失败: 服务器 203.0.113.7:22 的主机密钥与之前记住的不"
        "一致，已拒绝连接（可能有人冒充该服务器）。若确认服务器更换了密钥，请从 "
        "/home/website-owner/Applications/Velmora/config/known_hosts "
        "中删除这一主机的行后重新连接。";
    // Four hundred file names are far more than three lines can hold, so this text has to be cut
    // short, unlike the host-key message.
    QString endless = "上传完成: 0 成功, 400 失败，仍剩余 400 项差异\n没有写入权限: ";
    for (int i = 0; i < 400; ++i) {
        endless += QStringLiteral("pages/article-%1.html、").arg(i);
    }
    struct Case {
        QString text;
        bool cut;
    };
    for (const Case& c : {Case{host_key, false}, Case{endless, true}}) {
        window().set_sync_status(c.text);
        ASSERT_TRUE(wait_for_frames(view())); // layouts settle in a frame
        const QRectF shown = scene_rect(status);
        EXPECT_TRUE(scene_rect(item("syncPanel")).contains(shown)) << shown.width();
        EXPECT_LE(shown.bottom(), scene_rect(item("fileListFrame")).top());
        for (const char* button : {"compareButton", "selectAllButton", "uploadSelectedButton"}) {
            EXPECT_FALSE(shown.intersects(scene_rect(item(button)))) << button;
        }
        EXPECT_LE(QQmlProperty::read(status, "lineCount").toInt(), 3);
        // The host-key refusal keeps its sentence on what to do; a text cut short is whole
        // in the tooltip.
        EXPECT_EQ(QQmlProperty::read(status, "truncated").toBool(), c.cut);
        // ToolTip is an attached property, and its name can be resolved only through the item's
        // QML context; without the context argument the lookup would find nothing.
        EXPECT_EQ(QQmlProperty(status, "ToolTip.text", qmlContext(status)).read().toString(),
                  c.text);
    }
    screenshot("sync_window_long_status");

    // The one-click page's deploy panel wraps the same texts within its 260 pixels: the
    // host-key refusal whole, with its advice, a list of failed files cut short.
    window().set_sync_window_visible(false);
    window().set_seo_step(4);
    // The order is reversed against the loop above: the short text follows the cut one, so the
    // truncated flag must also clear again.
    for (const Case& c : {Case{endless, true}, Case{host_key, false}}) {
        window().set_deploy_status_text(c.text);
        ASSERT_TRUE(wait_for_frames(view()));
        QQuickItem* message = item("deployMessage");
        const QRectF panel = scene_rect(item("deployStepPanel"));
        EXPECT_LE(scene_rect(message).right(), panel.right());
        EXPECT_EQ(QQmlProperty::read(message, "truncated").toBool(), c.cut);
        // The row has to grow with the wrapped message, or the text would run over what lies below
        // it.
        EXPECT_GE(item("deployMessageRow")->height(), scene_rect(message).height());
    }
    screenshot("deploy_panel_long_status");
}

TEST_F(FileSyncWindowTest, RowsPlaceTheirBoxByKindAndRouteClicksByPath) {
    open();
    window().set_sync_file_rows(tree());
    QCoreApplication::processEvents();
    auto rows = items_named("fileRow");
    ASSERT_EQ(rows.size(), 3u);
    // The walk gives no promise about screen order, and the expectations below are indexed from
    // top to bottom.
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    // File boxes sit at 29 and the folder's box at 5, that is 24 further left.
    const qreal xs[] = {29, 5, 29};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QQuickItem* background = find_item(rows[i], "fileRowBackground");
        QQuickItem* box = find_item(rows[i], "fileRowCheck");
        EXPECT_EQ(background->mapFromItem(box, QPointF(0, 0)).x(), xs[i]) << i;
        EXPECT_EQ(background->height(), 28);
        // The list is 852 wide and keeps 8 of padding on either side, which leaves 836 for a row.
        EXPECT_EQ(background->width(), 852 - 16);
        EXPECT_EQ(QQmlProperty::read(box, "checked").toBool(), i == 2);
        // The label, then the box.
        click(find_item(rows[i], "fileRowLabel"));
        // On a file row the label and the box lead to the same callback, so each path is recorded
        // twice. On the folder row they differ: the label records "folder", the box "folder box".
        click(box);
    }
    EXPECT_EQ(calls_,
              (QStringList{"file index.html", "file index.html", "folder ▼ 📁 css",
                           "folder box ▼ 📁 css", "file css/site.css", "file css/site.css"}));
    // Rows keep nothing: the clicked boxes show the model again once it is replaced.
    window().set_sync_file_rows(tree());
    QCoreApplication::processEvents();
    for (QQuickItem* box : items_named("fileRowCheck")) {
        // The box and the label are not siblings; two steps up from the box is an item that
        // contains both.
        const bool file_of_css = find_item(box->parentItem()->parentItem(), "fileRowLabel")
                                     ->property("text")
                                     .toString()
                                     .contains("site.css");
        EXPECT_EQ(QQmlProperty::read(box, "checked").toBool(), file_of_css);
    }
}

TEST_F(FileSyncWindowTest, RowsExposeACheckBoxAndATextToAssistiveTools) {
    open();
    window().set_sync_file_rows(tree());
    QCoreApplication::processEvents();
    // This switch is global to the process, so it is turned off again at the end.
    QAccessible::setActive(true);
    // Any of the three rows would do, since the label's accessible name is compared with the text
    // of the same row.
    QQuickItem* row = items_named("fileRow").front();
    QAccessibleInterface* box =
        QAccessible::queryAccessibleInterface(find_item(row, "fileRowCheck"));
    QAccessibleInterface* label =
        QAccessible::queryAccessibleInterface(find_item(row, "fileRowLabel"));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(box->role(), QAccessible::CheckBox);
    EXPECT_TRUE(box->state().checkable);
    // The box has no name of its own; the text beside it carries the row's content.
    EXPECT_EQ(box->text(QAccessible::Name), "");
    EXPECT_EQ(label->role(), QAccessible::StaticText);
    EXPECT_EQ(label->text(QAccessible::Name),
              QQmlProperty::read(find_item(row, "fileRowLabel"), "text").toString());
    QAccessible::setActive(false);
}

TEST_F(FileSyncWindowTest, ALargeTreeMakesRowsForTheVisiblePartOnly) {
    open();
    QList<FileRow> rows;
    for (int i = 0; i < 10'000; ++i) {
        rows.append({QStringLiteral("f/%1.html").arg(i), QStringLiteral("[新增] %1.html").arg(i),
                     false, false});
    }
    window().set_sync_file_rows(rows);
    QCoreApplication::processEvents();
    // A row and its gap take 36, so 40 rows would need about 1,440 pixels, well over the panel's
    // 640. A count near 10,000 would mean that rows are made for the hidden part as well.
    const auto made = items_named("fileRow").size();
    EXPECT_GT(made, 5u);
    EXPECT_LT(made, 40u);
    // Each row is 28 high, 8 apart, after 8 of padding.
    QQuickItem* list = item("fileList");
    // 280,000 for the rows plus 79,992 for the gaps between them makes 359,992. The full height is
    // known although few rows exist, and the padding is not part of it.
    EXPECT_EQ(QQmlProperty::read(list, "contentHeight").toReal(), 10'000 * 28 + 9'999 * 8);
}

// 900 × 640 where the window has room; in a smaller window as large as it allows, 8 from
// each edge, so that no control lies outside (the reach of each is held at the minimum size).
TEST_F(FileSyncWindowTest, ThePanelIsCentredAtItsSizeOrAsLargeAsASmallerWindowAllows) {
    open();
    QQuickItem* panel = item("syncPanel");
    // The window starts at 1200 × 800: (1200 − 900) / 2 = 150 and (800 − 640) / 2 = 80.
    EXPECT_EQ(panel->mapToScene(QPointF(0, 0)), QPointF(150, 80));
    EXPECT_EQ(panel->size(), QSizeF(900, 640));
    view().resize(800, 600);
    ASSERT_TRUE(wait_for_frames(view()));
    EXPECT_EQ(panel->mapToScene(QPointF(0, 0)), QPointF(8, 8));
    // Both sides are limited here: 800 − 16 = 784 and 600 − 16 = 584.
    EXPECT_EQ(panel->size(), QSizeF(784, 584));
    // Width and height are limited separately: 1000 has room for 900, centred at 50, while the
    // height is still cut to 584.
    view().resize(1000, 600);
    ASSERT_TRUE(wait_for_frames(view()));
    EXPECT_EQ(panel->mapToScene(QPointF(0, 0)), QPointF(50, 8));
    EXPECT_EQ(panel->size(), QSizeF(900, 584));
}

TEST_F(FileSyncWindowTest, NothingBelowTheWindowTakesPointerOrKeyboard) {
    show();
    window().set_seo_step(4);
    QCoreApplication::processEvents();
    QQuickItem* page_button = item("syncStepButton");
    QQuickItem* form = item("formColumn");
    ASSERT_NE(page_button, nullptr);
    // Taken while the page's button is uncovered; the same point is used once the panel lies over
    // it.
    const QPoint spot = centre_of(page_button);
    window().set_sync_window_visible(true);
    QCoreApplication::processEvents();

    QTest::mouseMove(&view(), spot);
    QTest::mouseClick(&view(), Qt::LeftButton, Qt::NoModifier, spot);
    QTest::mouseMove(&view(), centre_of(form));
    const qreal scrolled = QQmlProperty::read(form, "contentY").toReal();
    // The angle of -360 is three ordinary wheel notches downwards, enough to move the form visibly
    // if the event got through.
    QWheelEvent wheel(centre_of(form), view().mapToGlobal(centre_of(form)), {}, {0, -360},
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view(), &wheel);
    // The pointer returns to the covered button so that the hover check below tests the button's
    // own spot.
    QTest::mouseMove(&view(), spot);
    ASSERT_TRUE(wait_for_frames(view()));
    EXPECT_TRUE(calls_.isEmpty()) << calls_.join(", ").toStdString();
    EXPECT_EQ(QQmlProperty::read(form, "contentY").toReal(), scrolled);
    EXPECT_FALSE(page_button->property("hovered").toBool());
    EXPECT_FALSE(page_button->property("pressed").toBool());

    QQuickItem* layer = item("fileSyncWindow");
    std::set<QQuickItem*> visited;
    for (int i = 0; i < 40; ++i) {
        // Thirty steps forward, then ten back, so focus is followed in both directions.
        QTest::keyClick(&view(), i < 30 ? Qt::Key_Tab : Qt::Key_Backtab);
        QQuickItem* focused = view().activeFocusItem();
        ASSERT_NE(focused, nullptr);
        bool inside = false;
        // Walks up the parents; focus counts as inside when the layer is the focused item or one
        // of its ancestors.
        for (QQuickItem* at = focused; at != nullptr; at = at->parentItem()) {
            inside = inside || at == layer;
        }
        EXPECT_TRUE(inside) << "Tab reached " << focused->objectName().toStdString() << " of "
                            << focused->metaObject()->className();
        visited.insert(focused);
    }
    EXPECT_GT(visited.size(), 5u); // it does go round the window's own controls
    // Focus given to the page from code comes back too.
    item("actionButton")->forceActiveFocus();
    // Focus may be returned by a queued reaction rather than within the call, so pending events
    // run before the check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(static_cast<bool>(layer->hasActiveFocus()));
}

} // namespace

namespace {

TEST_F(FileSyncWindowTest, ScreenshotsOfEachState) {
    open();
    window().set_sync_status("就绪，点击「对比」开始");
    window().set_sync_local_path("/home/web/site_optimized");
    screenshot("sync_window_no_profile");

    window().set_ssh_profile_index(0);
    window().set_ssh_profile_label("生产服务器");
    window().set_ssh_connected(true);
    // A file present on one side only has 0 for the other size: the first size is 0 for Deleted,
    // the second for Added.
    const std::vector<DiffEntry> diff = {
        {"index.html", 2048, 0, DiffKind::Added},
        {"about.html", 1500, 1800, DiffKind::Modified},
        {"css/site.css", 2048, 1536, DiffKind::Modified},
        {"css/print.css", 512, 0, DiffKind::Added},
        {"img/logo.webp", 40'960, 0, DiffKind::Added},
        {"img/old.png", 0, 90'000, DiffKind::Deleted},
        {"js/app.js", 10'240, 9'000, DiffKind::Modified},
    };
    // Matched to the entries above by index, so both lists must keep the same length and order.
    // Five are selected, which is the 5 in the status text "2/5" further down.
    const std::vector<bool> selected = {true, false, true, false, true, true, true};
    // The rows come from the program's own tree builder, so the picture shows real labels and
    // grouping instead of rows written by hand.
    app::rebuild_file_tree(window(), diff, selected, {"img"});
    window().set_sync_diff_count(7);
    window().set_sync_status("对比完成：共 7 项差异");
    QCoreApplication::processEvents();
    screenshot("sync_window_connected_rows");

    window().set_sync_uploading(true);
    window().set_upload_progress(40);
    window().set_sync_status("上传中 2/5 (40%), 0 失败");
    ASSERT_TRUE(wait_for_frames(view()));
    screenshot("sync_window_uploading");

    // With 8 kept free at each edge, the panel has 784 × 484 here, less than its full size in both
    // directions.
    view().resize(800, 500);
    ASSERT_TRUE(wait_for_frames(view()));
    screenshot("sync_window_overflow");
    view().resize(1200, 800);

    // The panel would cover the page, so it is closed before the deploy step is pictured.
    window().set_sync_window_visible(false);
    window().set_seo_step(4);
    window().set_deploy_busy(true);
    window().set_deploy_status_text("上传中 2/5 (40%), 0 失败");
    window().set_deploy_progress(40);
    ASSERT_TRUE(wait_for_frames(view()));
    EXPECT_FALSE(item("syncStepButton")->isEnabled());
    // 40 % of 256, the panel's 260 less 4, gives 102.4.
    EXPECT_EQ(item("deployProgressFill")->width(), (260 - 4) * 0.4);
    EXPECT_EQ(text_of(item("deployMessage")), "上传中 2/5 (40%), 0 失败");
    screenshot("deploy_panel_uploading");
}

} // namespace
namespace {

TEST_F(FileSyncWindowTest, ClosingTheWindowLeavesTheFrameDrawableAndTheFocusFree) {
    open();
    ASSERT_TRUE(wait_for_frames(view()));
    window().set_sync_window_visible(false);
    ASSERT_TRUE(wait_for_frames(view()));
    // Drawing again after the panel's items have gone must still give an image; a null one would
    // mean that no frame could be rendered.
    EXPECT_FALSE(view().grabWindow().isNull());
    // While the panel is open, focus given to the page is pulled back to it; once it is closed,
    // the field must keep the focus.
    item("inputField")->forceActiveFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(item("inputField")->hasActiveFocus());
}

} // namespace
