/*
 * Shows the window and works it with real clicks and key presses, checking the overlays as a user
 * meets them: texts, colours, masking, focus, layout and what lies beneath. Items are found by
 * object name, and their effects are read from the window's properties, the token file or the
 * database. The handlers are the real ones from the fixture, so a click on save goes all the way
 * to the file. Where a test changes the window's size or the pointer's place, it waits for frames
 * before it measures. Screenshots are also taken along the way.
 */
#include "settings_fixture.h"

#include "settings/version_checker.h"

#include <QQmlProperty>
#include <QQuickItem>

using SettingsPageTest = SettingsFixture;

namespace {

// A missing item reads as an empty text, so the comparison fails instead of the test crashing.
QString text_of(QQuickItem* item) {
    return item ? item->property("text").toString() : QString();
}

// Whether `item` lies inside `ancestor` in the visual tree.
bool inside(const QQuickItem* item, const QQuickItem* ancestor) {
    // Climbs the visual parents and counts `ancestor` itself as inside. A null item, as when
    // nothing has the focus, gives false.
    for (; item != nullptr; item = item->parentItem()) {
        if (item == ancestor) {
            return true;
        }
    }
    return false;
}

// Types ASCII text into whatever has the keyboard focus.
void type_text(QWindow* window, const std::string& text) {
    for (const char c : text) {
        QTest::keyClick(window, c);
    }
}

} // namespace

TEST_F(SettingsPageTest, ASavedTokenShowsMaskedWithTheGreenStatus) {
    window().set_token_text(QString::fromStdString(token_));
    window().set_token_configured(true);
    show();
    window().show_config_page();
    QQuickItem* field = item("tokenField");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(text_of(field).toStdString() == token_);
    // In Qt's TextInput, 2 is Password and 0, expected after the toggle is clicked, is Normal.
    EXPECT_EQ(field->property("echoMode").toInt(), 2) << "masked as a password";
    EXPECT_EQ(text_of(item("tokenStatus")), "● Token 已配置");
    EXPECT_EQ(item("tokenStatus")->property("color").value<QColor>(), QColor("#00AA00"));
    // Black at alpha 0x44 lets 187 of 255 parts through: 0xEC is 236, and 236 * 187 / 255 is 173,
    // give or take 2 for rounding in the blend.
    const QImage image = screenshot("settings_page_with_token");
    // The strip (#ECEEF2) lies under the backdrop, black at alpha 0x44.
    EXPECT_NEAR(image.pixelColor(3, 3).red(), 0xEC * (255 - 0x44) / 255, 2);

    // Changed while the page is open, so the status and the field have to follow the properties
    // without a new opening.
    window().set_token_configured(false);
    window().set_token_text({});
    EXPECT_EQ(text_of(item("tokenStatus")), "○ 未配置 Token");
    EXPECT_EQ(item("tokenStatus")->property("color").value<QColor>(), QColor("#888888"));
    EXPECT_EQ(field->property("placeholderText").toString(), "请输入 API Token...");
    screenshot("settings_page_without_token");
}

// Cancel drops nothing the user typed: the text and the toggle are kept in the window's
// properties, and the next opening shows them again. Cancelling merely stores nothing.
TEST_F(SettingsPageTest, TheShowToggleAndTypedTextOutliveACancel) {
    show();
    window().show_config_page();
    click(item("tokenShowToggle"));
    EXPECT_TRUE(window().get_token_flag());
    EXPECT_EQ(item("tokenField")->property("echoMode").toInt(), 0) << "shown in clear";

    // The click gives the field the keyboard focus, without which the typed keys would go
    // elsewhere.
    click(item("tokenField"));
    type_text(&view(), "typed-1");
    EXPECT_EQ(window().get_token_text(), "typed-1");
    click(item("cancelButton"));
    EXPECT_FALSE(window().get_config_page_visible());
    EXPECT_FALSE(std::filesystem::exists(token_path())) << "nothing saved";
    EXPECT_FALSE(window().get_token_configured());

    window().show_config_page();
    EXPECT_EQ(text_of(item("tokenField")), "typed-1");
    EXPECT_TRUE(item("tokenShowToggle")->property("checked").toBool());
}

TEST_F(SettingsPageTest, SaveStoresTheFieldAndAFailureStaysOnThePage) {
    show();
    window().show_config_page();
    click(item("tokenField"));
    type_text(&view(), " " + token_ + " ");
    // The directory in the file's place makes the write fail, as a full disk or a lack of rights
    // might.
    std::filesystem::create_directories(token_path() / "in-the-way");
    click(item("saveButton"));
    EXPECT_TRUE(window().get_config_page_visible());
    QQuickItem* error = item("tokenError");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(text_of(error).startsWith("Token 未能保存: "));
    screenshot("settings_page_save_failed");

    std::filesystem::remove_all(token_path());
    // Nothing is typed again: the failed save left the text in the field, so a second click is
    // enough. The blanks typed around the token are trimmed on the way to the file.
    click(item("saveButton"));
    EXPECT_FALSE(window().get_config_page_visible());
    EXPECT_TRUE(file_token() == token_);
}

TEST_F(SettingsPageTest, NoKeySavesOrClosesAndFocusStaysOnThePage) {
    // With a token in the field, a key that did save would leave a file behind for the check below
    // to find.
    window().set_token_text(QString::fromStdString(token_));
    show();
    window().show_config_page();
    click(item("tokenField"));
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(&view(), key);
    }
    EXPECT_TRUE(window().get_config_page_visible());
    EXPECT_FALSE(std::filesystem::exists(token_path()));

    QQuickItem* page = item("smartConfigPage");
    for (int press = 0; press < 12; ++press) {
        // Runs forward, forward, back: of 12 presses 8 go forward and 4 back, so leaving the page
        // is tried in both directions.
        QTest::keyClick(&view(), press % 3 == 2 ? Qt::Key_Backtab : Qt::Key_Tab);
        EXPECT_TRUE(inside(view().activeFocusItem(), page))
            << "focus left the page after " << press + 1 << " presses";
    }
    EXPECT_TRUE(window().get_config_page_visible());
}

TEST_F(SettingsPageTest, TheBackdropTakesClicksAndHoverFromTheTabsUnderIt) {
    // Filled if the tab under the backdrop is reached; it has to stay empty.
    std::vector<std::string> tabs;
    window().on_open_ops_page([&] { tabs.push_back("ops"); });
    show();
    window().show_config_page();
    const QPoint tab = centre_of(item("tabOps"));
    // Taken before the pointer moves, as the picture to compare the hovered one with.
    const QImage before = view().grabWindow();
    QTest::mouseMove(&view(), tab);
    ASSERT_TRUE(wait_for_frames(view())); // hover states settle in a frame
    const QImage hovered = view().grabWindow();
    // Samples a point beside the tab's centre, near its top edge. The backdrop covers both
    // pictures alike, so a difference would come from the tab.
    EXPECT_EQ(hovered.pixelColor(tab.x() - 30, 4), before.pixelColor(tab.x() - 30, 4))
        << "the tab under the backdrop reacted to the pointer";

    // Clicks where the tab lies, but the backdrop gets it and closes the page as cancelling does.
    QTest::mouseClick(&view(), Qt::LeftButton, Qt::NoModifier, tab);
    EXPECT_FALSE(window().get_config_page_visible());
    EXPECT_TRUE(tabs.empty()) << "the tab under the backdrop was switched";
    EXPECT_EQ(window().get_current_page(), 0);

    // The About box's backdrop closes it as "关闭" does, storing the switch.
    window().show_about();
    click(item("startupCheckBox"));
    EXPECT_FALSE(window().get_check_update_on_startup());
    // A point near the left edge at half height, outside the centred card and so on the backdrop.
    QTest::mouseClick(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 400));
    EXPECT_FALSE(window().get_about_visible());
    EXPECT_EQ(raw_row("config.check_update_on_startup"), "false");
}

TEST_F(SettingsPageTest, LinksOpenTheirSitesAndLeaveThePageOpen) {
    std::vector<QString> opened;
    // Takes the place of the handler that would open an address, and records it.
    window().on_open_in_browser([&](const QString& url) { opened.push_back(url); });
    show();
    window().show_config_page();
    QQuickItem* maker = item("makerSiteLink");
    QQuickItem* extension = item("extensionSiteLink");
    ASSERT_TRUE(maker && extension);
    EXPECT_EQ(text_of(maker), "   ↗ 打开 " + QString::fromUtf8(maker_host.data()));
    EXPECT_EQ(text_of(extension),
              "   ↗ 打开 " + QString::fromUtf8(extension_host.data()) + " 下载");
    click(maker);
    click(extension);
    // Both addresses in the order of the clicks, each once.
    EXPECT_EQ(opened, (std::vector<QString>{QString::fromUtf8(maker_home_url.data()),
                                            QString::fromUtf8(extension_home_url.data())}));
    EXPECT_TRUE(window().get_config_page_visible());
}

// Where the window is smaller than the card, the card takes the window less 8 on each side and
// its sections scroll; its buttons stay in the window.
TEST_F(SettingsPageTest, TheCardKeepsItsSizeCentredOrFitsASmallerWindow) {
    show();
    window().show_config_page();
    ASSERT_TRUE(wait_for_frames(view()));
    QQuickItem* page = item("smartConfigPage");
    QQuickItem* card = find_item(page, QStringLiteral("card"));
    ASSERT_NE(card, nullptr);
    // Centred in a window of 1200 by 800: (1200 - 520) / 2 is 340 and (800 - 600) / 2 is 100.
    EXPECT_EQ(card->size(), QSizeF(520, 600));
    EXPECT_EQ(card->position(), QPointF(340, 100));
    view().resize(view().minimumSize());
    // The card's new size and place are read after the layout has settled.
    ASSERT_TRUE(wait_for_frames(view()));
    // The height is now the window's less 8 at the top and bottom: 520 - 16 is 504. The width
    // still fits, so it stays 520 and is centred at (752 - 520) / 2, which is 116.
    EXPECT_EQ(card->size(), QSizeF(520, 504));
    EXPECT_EQ(card->position(), QPointF(116, 8));
    EXPECT_TRUE(QQmlProperty::read(item("configScroll"), "overflows").toBool());
    screenshot("settings_page_smallest_window");
}

TEST_F(SettingsPageTest, TheAboutBoxShowsTheVersionAndTheCheckOutcome) {
    show();
    window().show_about();
    EXPECT_EQ(text_of(item("versionLine")), "版本：v1.0.0");
    QQuickItem* box = item("startupCheckBox");
    click(box);
    EXPECT_FALSE(window().get_check_update_on_startup());
    // Set from code after the click: the box still has to follow the property, so a click must not
    // cut the binding between them.
    window().set_check_update_on_startup(true);
    EXPECT_TRUE(box->property("checked").toBool());

    QQuickItem* card = find_item(item("aboutDialog"), QStringLiteral("card"));
    // The height without an outcome line, kept as the measure for the growth checked below.
    EXPECT_EQ(card->height(), 380);
    checker_.version_url = "http://127.0.0.1:1/zq_corvane/version.txt";
    // Passes the new address on; the check would otherwise go to the one installed in SetUp.
    reinstall();
    click(item("checkUpdateButton"));
    // The outcome arrives through the event loop. Waiting for its first words also rules out the
    // text shown while checking.
    ASSERT_TRUE(wait_for([&] { return window().get_update_check_text().startsWith("检查失败"); }));
    QQuickItem* line = item("updateCheckLine");
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(text_of(line),
              "检查失败: 无法连接 "
              "http://127.0.0.1:1（连接被拒绝或无法到达），请确认服务已启动、地址和端口无误");
    EXPECT_GT(card->height(), 380) << "the box grows by the outcome line";
    // The card stays centred as it grows, on a whole pixel: a height of 400 would give 200, and
    // 401 gives 199.5, rounded to 200.
    EXPECT_EQ(card->y(), std::round((800 - card->height()) / 2));
    screenshot("about_with_outcome");
}

TEST_F(SettingsPageTest, TheUpdatePromptNamesTheVersionAndLiesAboveTheAboutBox) {
    show();
    window().show_about();
    window().set_new_version("1.2.0");
    window().set_update_prompt_visible(true);
    EXPECT_EQ(text_of(item("updateMessage")), "发现新版本 1.2.0，是否前往下载？");
    screenshot("update_prompt_over_about");
    // An empty version leaves a gap in the sentence; the rest of the text stays.
    window().set_new_version({});
    EXPECT_EQ(text_of(item("updateMessage")), "发现新版本 ，是否前往下载？");

    // The prompt keeps the keyboard from the box beneath it, and gives it back on closing.
    QQuickItem* prompt = item("updatePrompt");
    for (int press = 0; press < 6; ++press) {
        // Two steps forward and one back, as on the settings page, so focus is tried at both ends
        // of the prompt.
        QTest::keyClick(&view(), press % 3 == 2 ? Qt::Key_Backtab : Qt::Key_Tab);
        EXPECT_TRUE(inside(view().activeFocusItem(), prompt))
            << "focus left the prompt after " << press + 1 << " presses";
    }

    // A click at the prompt's "以后提醒" reaches the prompt, not the box beneath it.
    click(item("remindLaterButton"));
    EXPECT_FALSE(window().get_update_prompt_visible());
    EXPECT_TRUE(window().get_about_visible());
    QQuickItem* about = item("aboutDialog");
    // Polled, because the focus may return after the click has been handled.
    EXPECT_TRUE(wait_for([&] { return inside(view().activeFocusItem(), about); }))
        << "the About box did not get the focus back";

    window().set_update_prompt_visible(true);
    // The same point beside the card: the click closes the prompt and goes no further, so the
    // About box stays open.
    QTest::mouseClick(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 400));
    EXPECT_FALSE(window().get_update_prompt_visible()) << "the backdrop reminds later";
    EXPECT_TRUE(window().get_about_visible());

    window().set_update_prompt_visible(true);
    click(item("updateNowButton"));
    EXPECT_FALSE(window().get_update_prompt_visible());
    // Exactly one address, so the two dismissals above opened nothing.
    EXPECT_EQ(opened_, std::vector<std::string>{checker_.download_url});
}

TEST_F(SettingsPageTest, TheExtensionPromptShowsItsStepsAndInvokesItsCallbacks) {
    std::vector<std::string> invoked;
    // Both callbacks just record their call. Neither hides the prompt, which is why three clicks
    // in a row can reach it.
    window().on_extension_remind_later([&] { invoked.push_back("later"); });
    window().on_open_extension_folder([&] { invoked.push_back("folder"); });
    show();
    window().set_extension_prompt_visible(true);
    QQuickItem* prompt = item("extensionInstallPrompt");
    ASSERT_NE(prompt, nullptr);
    screenshot("extension_prompt");
    click(item("extensionLaterButton"));
    click(item("openExtensionFolderButton"));
    QTest::mouseClick(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 400));
    // The third entry comes from the backdrop, which counts as putting it off.
    EXPECT_EQ(invoked, (std::vector<std::string>{"later", "folder", "later"}));
    EXPECT_TRUE(window().get_extension_prompt_visible()) << "no handler closes it";
}

TEST_F(SettingsPageTest, TheCardsStayLightInTheDarkScheme) {
    // Comes before the properties are set and the window is shown, because it replaces the window
    // and whatever was set on the old one is gone.
    recreate_dark();
    window().set_token_text(QString::fromStdString(token_));
    window().set_token_configured(true);
    show();
    window().show_config_page();
    screenshot("settings_page_dark");
    // Set directly to show the error line in this scheme; no save takes place.
    window().set_token_error_text("Token 未能保存: 示例原因");
    screenshot("settings_page_dark_error");
    window().close_config_page();
    window().show_about();
    window().set_update_check_text("已是最新版本");
    const QImage about = screenshot("about_dark");
    QQuickItem* title = item("aboutDialog");
    ASSERT_NE(title, nullptr);
    // The middle of a window of 1200 by 800, which lies on the card. A dark card would fall well
    // below 200 of 255.
    EXPECT_EQ(about.pixelColor(600, 400).lightness() > 200, true) << "the card is white";
    window().set_new_version("2.0.0");
    window().set_update_prompt_visible(true);
    screenshot("update_prompt_dark");
}
