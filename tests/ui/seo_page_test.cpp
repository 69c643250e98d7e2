/*
 * Drives a page inside the main window with clicks, key presses and property setters, and checks
 * both what its items show and what the window's properties and callbacks receive. Items are found
 * by object name through the fixture, and small helpers read their text, send keys or list what is
 * visible. Most tests call show() first, then change the window and read the items back. Where a
 * change reaches the page later, a test processes events, waits for frames or polls before it
 * compares. Two free functions walk the item tree to count drawn text lines and collect colours.
 */
#include "support/main_window_fixture.h"

#include "app/log_lines.h"

#include <QQmlProperty>
#include <vector>

using app::MainWindow;

namespace {

// Reads the property by name, so one helper serves labels, buttons and input fields alike.
QString text_of(QQuickItem* item) {
    return QQmlProperty::read(item, "text").toString();
}

} // namespace

// The helpers keep no state. They look items up again on every call, so they still work after the
// page has been rebuilt.
class SeoPageTest : public MainWindowFixture {
protected:
    // The components in the step column, top to bottom.
    std::vector<std::string> shown_panels() {
        std::vector<std::string> names;
        QQuickItem* column = item("stepColumn");
        if (column == nullptr) {
            return names;
        }
        // Each child of the column is a holder whose "item" property points to the panel it
        // carries. A holder that is hidden or carries nothing is skipped, and the names come out
        // in child order.
        for (QQuickItem* holder : column->childItems()) {
            const auto panel = holder->property("item").value<QQuickItem*>();
            if (holder->isVisible() && panel != nullptr) {
                names.push_back(panel->objectName().toStdString());
            }
        }
        return names;
    }

    // The search starts below the named parent because child names repeat: "resultValue" occurs in
    // three rows and "bannerMessage" in two panels. A missing parent or child records a failure
    // and gives an empty string, so the test goes on without touching a null item.
    QString text_in(const char* parent, const char* child) {
        QQuickItem* root = item(parent);
        QQuickItem* found = root ? find_item(root, QString::fromUtf8(child)) : nullptr;
        EXPECT_NE(found, nullptr) << child << " in " << parent;
        return found ? text_of(found) : QString();
    }

    void type(const char* text) {
        // One key click per character lets change handlers see every intermediate text. Each char
        // becomes one key, so the text has to be plain ASCII.
        for (const char* c = text; *c != 0; ++c) {
            QTest::keyClick(&view(), *c);
        }
    }

    // Key events go to the item with active focus, so this has to run before type() or a key click
    // meant for the target.
    void focus(QQuickItem* target) {
        target->forceActiveFocus();
        QCoreApplication::processEvents();
    }

    // The text the log area shows, its lines joined again.
    QString shown_log() {
        QQuickItem* area = item("logArea");
        // The cast gives null when the model is not an app::LogLines. That is reported as a
        // failure, and an empty string is returned.
        const auto* lines =
            area ? qobject_cast<app::LogLines*>(area->property("model").value<QObject*>())
                 : nullptr;
        EXPECT_NE(lines, nullptr) << "the log area shows no lines";
        return lines ? lines->text() : QString();
    }
};

TEST_F(SeoPageTest, ActionButtonFollowsTheStepTheBusyFlagAndTheFolders) {
    show();
    struct Case {
        int step;
        bool busy;
        const char* input;
        const char* output;
        bool enabled;
        bool accent;
    };
    // Busy disables the button in every row that sets it. Step 2 needs both folders, while steps 0
    // and 4 need just the input folder: {4, "/s", ""} is enabled and {4, "", "/o"} is not. The
    // accent depends on step 2 alone, so {2, "/s", ""} is highlighted although it is disabled.
    const Case cases[] = {
        {0, false, "", "", false, false},    {0, false, "/s", "", true, false},
        {0, true, "/s", "/o", false, false}, {2, false, "/s", "", false, true},
        {2, false, "/s", "/o", true, true},  {2, true, "/s", "/o", false, true},
        {3, true, "/s", "/o", false, false}, {4, false, "/s", "", true, false},
        {4, false, "", "/o", false, false},
    };
    QQuickItem* button = item("actionButton");
    ASSERT_NE(button, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << " busy " << c.busy << " input '"
                                        << c.input << "' output '" << c.output << "'");
        // All four properties are set for each row, so no row depends on what the row before it
        // left behind.
        window().set_seo_step(c.step);
        window().set_optimize_busy(c.busy);
        window().set_input_dir(c.input);
        window().set_output_dir(c.output);
        EXPECT_EQ(button->isEnabled(), c.enabled);
        EXPECT_EQ(button->property("highlighted").toBool(), c.accent);
    }
}

TEST_F(SeoPageTest, ActionButtonScansInEveryStepButTwoWhereItStartsTheRun) {
    show();
    int scans = 0;
    int runs = 0;
    window().on_scan_files([&] { ++scans; });
    window().on_start_optimization([&] { ++runs; });
    // Both folders are needed here: with an empty output folder the button is disabled at step 2
    // and the click would not start a run.
    window().set_input_dir("/site");
    window().set_output_dir("/site_optimized");
    QQuickItem* button = item("actionButton");
    ASSERT_NE(button, nullptr);

    // Steps 0 and 4 give the two scans and step 2 gives the one run.
    for (const int step : {0, 4, 2}) {
        window().set_seo_step(step);
        click(button);
    }
    EXPECT_EQ(scans, 2);
    EXPECT_EQ(runs, 1);
    // The caption comes from a property of its own, so it can change while the step stays at 2.
    window().set_action_button_text("确认优化");
    EXPECT_EQ(text_of(button), "确认优化");
}

TEST_F(SeoPageTest, FolderFieldsAndPickersUseTheWindow) {
    show();
    int input_picks = 0;
    int output_picks = 0;
    window().on_choose_input_dir([&] { ++input_picks; });
    window().on_choose_output_dir([&] { ++output_picks; });
    click(item("inputPicker"));
    click(item("outputPicker"));
    // The second click makes the expected counts differ, 1 and 2, so pickers wired to each other's
    // callback would be noticed.
    click(item("outputPicker"));
    EXPECT_EQ(input_picks, 1);
    EXPECT_EQ(output_picks, 2);

    QQuickItem* input = item("inputField");
    // The input field is checked from the keyboard to the property, the output field from the
    // property to the text.
    focus(input);
    type("/www");
    EXPECT_EQ(window().get_input_dir(), "/www");
    window().set_output_dir("/out");
    EXPECT_EQ(text_of(item("outputField")), "/out");
}

TEST_F(SeoPageTest, FormControlsEditTheirPropertiesAndFollowThemBack) {
    show();
    // Quality: the label's number text, the slider's key step, a stored value below its range.
    QQuickItem* label = item("qualityLabel");
    // Whole numbers are shown without decimals and 62.5 keeps its fraction. The 5 must appear as
    // 5: the slider may not push its own minimum back into the label.
    for (const auto& [value, shown] : std::vector<std::pair<double, const char*>>{
             {80, "图片质量: 80"}, {62.5, "图片质量: 62.5"}, {5, "图片质量: 5"}}) {
        window().set_image_quality(value);
        EXPECT_EQ(text_of(label), QString::fromUtf8(shown));
    }
    // The loop left the quality at 5, so it is put back to 80 first. One press of Right then adds
    // 1 and gives 81 in both the property and the label.
    window().set_image_quality(80);
    focus(item("qualitySlider"));
    QTest::keyClick(&view(), Qt::Key_Right);
    EXPECT_DOUBLE_EQ(window().get_image_quality(), 81);
    EXPECT_EQ(text_of(label), "图片质量: 81");

    // Format: a choice stores its text; a stored value that is no entry is shown as it is.
    QQuickItem* formats = item("formatList");
    // One press of Down moves from the initial entry to the next one, "avif", and its text is what
    // the window stores.
    focus(formats);
    QTest::keyClick(&view(), Qt::Key_Down);
    EXPECT_EQ(window().get_output_format(), "avif");
    window().set_output_format("png");
    EXPECT_EQ(formats->property("displayText").toString(), "png");

    // Switches: alt and meta are one setting; the JSON-LD box follows it until toggled.
    QQuickItem* alt = item("altSwitch");
    QQuickItem* meta = item("metaSwitch");
    QQuickItem* structured = item("structuredDataSwitch");
    // The setting starts switched on, so the first click turns it off and takes all three switches
    // with it. The click on meta turns it on again, and alt follows.
    click(alt);
    EXPECT_FALSE(window().get_seo_enhancement());
    EXPECT_FALSE(meta->property("checked").toBool());
    EXPECT_FALSE(structured->property("checked").toBool());
    click(meta);
    EXPECT_TRUE(window().get_seo_enhancement());
    EXPECT_TRUE(alt->property("checked").toBool());
    // From here the structured data switch has a value of its own, off. Turning the shared setting
    // off and on again would switch it back on if it still followed.
    click(structured);
    EXPECT_TRUE(window().get_seo_enhancement());
    window().set_seo_enhancement(false);
    window().set_seo_enhancement(true);
    EXPECT_FALSE(structured->property("checked").toBool());

    // These three start switched on as well, so a single click has to leave each property false.
    click(item("sitemapSwitch"));
    click(item("robotsSwitch"));
    click(item("responsiveSwitch"));
    EXPECT_FALSE(window().get_generate_sitemap());
    EXPECT_FALSE(window().get_generate_robots());
    EXPECT_FALSE(window().get_generate_responsive());
    // A user's click can break a QML binding. Setting the property from code after the click shows
    // that the switch still follows it.
    window().set_generate_sitemap(true);
    EXPECT_TRUE(item("sitemapSwitch")->property("checked").toBool());
}

TEST_F(SeoPageTest, SiteFieldReportsEachUserEditButNoProgramChange) {
    show();
    std::vector<QString> reported;
    window().on_seo_site_url_changed([&](const QString& url) { reported.push_back(url); });
    QQuickItem* field = item("siteField");
    focus(field);
    type("abc");
    // Each typed character gives one report holding the whole text so far, not just the new
    // character.
    EXPECT_EQ(reported, (std::vector<QString>{"a", "ab", "abc"}));
    EXPECT_EQ(window().get_site_url(), "abc");

    window().set_site_url("https://example.org");
    EXPECT_EQ(text_of(field), "https://example.org");
    // The count stays at 3 because the address set by the program changed the field without a
    // report.
    EXPECT_EQ(reported.size(), 3u);
}

// An address longer than the field shows its beginning, "https://…", whether the program set it
// at start-up or later; while the user edits it the field follows the cursor.
TEST_F(SeoPageTest, ALongSiteAddressShowsItsBeginning) {
    const QString address = QStringLiteral("https://handbook.example.org/zh-cn/docs/index.html");
    // Set before show(), so the field is created with the long text already in place. The end of
    // the test covers a later change.
    window().set_site_url(address);
    show();
    QQuickItem* field = item("siteField");
    // Where the first character is drawn in the field's text: 0 when the text is shown from its
    // beginning, less while it is scrolled to the left.
    const auto first_character_x = [&] {
        QRectF place;
        // positionToRectangle is called by name through the meta-object, as the field is known
        // here just as a QQuickItem. Position 0 lies before the first character.
        QMetaObject::invokeMethod(field, "positionToRectangle", Q_RETURN_ARG(QRectF, place),
                                  Q_ARG(int, 0));
        return place.x();
    };
    // The text has to be laid out before its position means anything, so frames are awaited first.
    ASSERT_TRUE(wait_for_frames(view()));
    EXPECT_EQ(first_character_x(), 0);

    focus(field);
    // End puts the cursor behind the last character, so "#top" is appended and the field has to
    // scroll left to keep the cursor in view.
    QTest::keyClick(&view(), Qt::Key_End);
    type("#top");
    EXPECT_LT(first_character_x(), 0); // scrolled to the cursor at the end
    // Moving the focus to another control ends the edit, and the field goes back to showing its
    // beginning.
    item("qualitySlider")->forceActiveFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(first_character_x(), 0);

    window().set_site_url(address + "?page=2");
    EXPECT_EQ(first_character_x(), 0);
}

TEST_F(SeoPageTest, SettingsSurviveLeavingTheTabAndComingBack) {
    show();
    // The sitemap switch starts on, so this click stores a value that differs from the default and
    // can be recognised after the return.
    click(item("sitemapSwitch"));
    window().set_log_text("line 1\nline 2\n");
    window().set_current_page(1);
    QCoreApplication::processEvents();
    // The page has left the item tree, so the switch and the log can be restored just from what
    // the window holds. Items fetched before this point must not be used afterwards, which is why
    // item() is called again below.
    EXPECT_EQ(find_item(view().contentItem(), "seoPage"), nullptr);
    window().set_current_page(0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(item("sitemapSwitch")->property("checked").toBool());
    EXPECT_EQ(shown_log(), "line 1\nline 2\n");
}

TEST_F(SeoPageTest, StepColumnShowsThePanelsOfEachStepInOrder) {
    show();
    // Values below 2, including -1, show the start panel, step 4 stacks three panels, and 5 shows
    // none.
    const std::vector<std::pair<int, std::vector<std::string>>> cases = {
        {-1, {"startStepPanel"}},
        {0, {"startStepPanel"}},
        {1, {"startStepPanel"}},
        {2, {"confirmStepPanel"}},
        {3, {"processingStep"}},
        {4, {"resultStepPanel", "syncStepButton", "deployStepPanel"}},
        {5, {}},
    };
    for (const auto& [step, panels] : cases) {
        window().set_seo_step(step);
        // Panels are swapped as the step changes, so pending events are handled before the column
        // is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(shown_panels(), panels) << "step " << step;
    }
}

TEST_F(SeoPageTest, StepPanelsShowTheirTextsAndCounts) {
    show();
    window().set_seo_step(0);
    EXPECT_EQ(text_in("startStepPanel", "bannerMessage"), "请选择文件夹后点击「开始优化」");
    window().set_seo_step(3);
    EXPECT_EQ(text_in("processingStepPanel", "bannerMessage"), "优化处理中，请稍候...");
    // Under the banner: the item the run is at, and a thin bar for the whole run.
    window().set_optimize_progress_text("处理图片 3/4: img/a.png");
    window().set_optimize_progress(0.6);
    EXPECT_EQ(text_in("runProgress", "progressText"), "处理图片 3/4: img/a.png");
    QQuickItem* track = item("progressTrack");
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(QSizeF(track->width(), track->height()), QSizeF(260, 4));
    // The fill is a share of the 260 wide track: progress 0.6 gives a width of 156.
    EXPECT_DOUBLE_EQ(item("progressFill")->width(), 0.6 * 260);
    // The two items have coordinates of their own, so both points are mapped to the scene before
    // comparing. The progress block must start no higher than 38 below the top of the banner
    // panel.
    EXPECT_GE(item("runProgress")->mapToScene({0, 0}).y(),
              item("processingStepPanel")->mapToScene({0, 38}).y());

    window().set_scan_total_count(1204);
    window().set_scan_css_count(37);
    window().set_seo_step(2);
    QQuickItem* confirm = item("confirmStepPanel");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(QSizeF(confirm->width(), confirm->height()), QSizeF(260, 215));
    std::vector<QString> cards;
    // A std::function is used so that the lambda can call itself. It visits a node before its
    // children and the children in order, so each value comes before its label and the cards keep
    // their sequence.
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* node) {
        if (node->objectName() == "cardValue" || node->objectName() == "cardLabel") {
            cards.push_back(text_of(node));
        }
        for (QQuickItem* child : node->childItems()) {
            collect(child);
        }
    };
    collect(confirm);
    // Just the total and the CSS count were set, so the other four cards show 0.
    EXPECT_EQ(cards, (std::vector<QString>{"1204", "总计", "0", "HTML", "0", "图片", "37", "CSS",
                                           "0", "JS", "0", "其他"}));
    EXPECT_EQ(text_in("confirmStepPanel", "confirmHint"), "确认输出目录后点击「确认优化」");

    // Sizes, percentage and score arrive as finished strings and are placed into the sentence
    // unchanged. A negative saving therefore reads "节省-4.2%".
    window().set_result_original_size("1000 B");
    window().set_result_new_size("1.0 KB");
    window().set_result_saved_percent("-4.2%");
    window().set_result_score("100");
    window().set_result_alt_count("0");
    window().set_result_processed_count(30);
    window().set_result_skipped_count(5);
    // The total in the count row is the scan's total, still 1204 from above. It is set to 35 to
    // match 30 processed and 5 skipped.
    window().set_scan_total_count(35);
    window().set_seo_step(4);
    EXPECT_EQ(text_in("sizeRow", "resultValue"), "1000 B → 1.0 KB（节省-4.2%）");
    EXPECT_EQ(text_in("countRow", "resultValue"), "共35项  处理30  跳过5");
    EXPECT_EQ(text_in("seoRow", "resultValue"), "评分 100/100  补充 Alt 0 个");
    EXPECT_EQ(item("resultStepPanel")->height(), 124);
    // Sources published beside their WebP files get a line of their own under the sizes.
    window().set_result_kept_sources_note("保留 3 张原图：仍被 CSS/页面引用");
    EXPECT_EQ(text_in("keptSourcesRow", "keptSourcesNote"), "保留 3 张原图：仍被 CSS/页面引用");
    // The panel grows by a gap of 5 and a row of 38, from 124 to 167. The new height arrives with
    // a later layout pass, so it is polled for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return item("resultStepPanel")->height() == 124 + 5 + 38; }));
    EXPECT_EQ(item("keptSourcesRow")->y(), 38 + 5);
    // An empty note removes the row together with its gap, and the height returns to 124.
    window().set_result_kept_sources_note("");
    EXPECT_TRUE(QTest::qWaitFor([&] { return item("resultStepPanel")->height() == 124; }));

    EXPECT_EQ(text_in("deployStepPanel", "connectionText"), "未连接");
    window().set_ssh_connected(true);
    EXPECT_EQ(text_in("deployStepPanel", "connectionText"), "已连接");

    int opened = 0;
    window().on_open_sync_window([&] { ++opened; });
    click(item("syncStepButton"));
    click(item("syncStepButton"));
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(text_of(item("syncStepButton")), "对比并上传");
}

// There are no expectations here; each stage fills in a consistent set of values and takes a
// screenshot. The five file counts add up to 1204, as do 1199 processed and 5 skipped.
TEST_F(SeoPageTest, PageAtEachStepLooksRightAt1200By800) {
    show();
    window().set_input_dir("/srv/www/example-site");
    window().set_output_dir("/srv/www/example-site_optimized");
    window().set_site_url("https://www.example.com");
    screenshot("seo_page_step0");

    window().set_scan_total_count(1204);
    window().set_scan_html_count(35);
    window().set_scan_image_count(812);
    window().set_scan_css_count(37);
    window().set_scan_js_count(120);
    window().set_scan_other_count(200);
    window().set_seo_step(2);
    window().set_action_button_text("确认优化");
    window().set_log_text("[扫描] 正在分析目录...\n\n[扫描] 共 1204 项 (HTML:35 图片:812 CSS:37 "
                          "JS:120 其他:200)\n");
    screenshot("seo_page_step2");

    window().set_seo_step(3);
    window().set_optimize_busy(true);
    QString log = window().get_log_text();
    // Sixty lines give the log area plenty to show, and the progress text continues at item 61. A
    // single arg() call replaces both %1 marks in a line.
    for (int i = 1; i <= 60; ++i) {
        log += QStringLiteral("  [OK] images/photos/2024/holiday-%1.jpg → holiday-%1.webp "
                              "(1.2 MB → 312.4 KB)\n")
                   .arg(i);
    }
    window().set_log_text(log);
    window().set_optimize_progress_text("处理图片 61/812: images/photos/2024/holiday-61.jpg");
    window().set_optimize_progress(0.33);
    screenshot("seo_page_step3");

    window().set_optimize_busy(false);
    window().set_action_button_text("开始优化");
    window().set_result_original_size("1023.9 MB");
    window().set_result_new_size("1023.9 MB");
    window().set_result_saved_percent("-4.2%");
    window().set_result_score("100");
    window().set_result_alt_count("1234");
    window().set_result_processed_count(1199);
    window().set_result_skipped_count(5);
    window().set_result_kept_sources_note("保留 12 张原图：仍被 CSS/页面引用");
    window().set_seo_step(4);
    screenshot("seo_page_step4");
}

TEST_F(SeoPageTest, ColumnsKeepTheirWidthsAndTheGroupsShareSpareHeight) {
    show();
    // 752 is the width at which the log column has 200 left. The log takes all further width: 648
    // at 1200 and 1368 at 1920. The step column keeps 280 and ends 8 before the right edge, so at
    // 1200 it starts at 912.
    for (const int width : {752 + 0, 1200, 1920}) {
        view().resize(width, 1600);
        QCoreApplication::processEvents();
        SCOPED_TRACE(width);
        EXPECT_EQ(item("formColumn")->width(), 240);
        EXPECT_EQ(item("logColumn")->width(), width - 752 + 200);
        EXPECT_EQ(item("stepColumn")->width(), 280);
        EXPECT_EQ(item("stepColumn")->mapToScene({0, 0}).x(), width - 8 - 280);
    }
    // Tall enough for every group: each gets the same share of the spare height.
    std::vector<double> extra;
    for (const char* name : {"imageSettingsSection", "seoFeaturesSection", "scoreRulesSection"}) {
        QQuickItem* group = item(name);
        // The height beyond implicitHeight is what the layout handed out on top of the group's own
        // need.
        extra.push_back(group->height() - group->implicitHeight());
    }
    EXPECT_GT(extra[0], 0);
    EXPECT_DOUBLE_EQ(extra[0], extra[1]);
    EXPECT_DOUBLE_EQ(extra[1], extra[2]);
}

TEST_F(SeoPageTest, LogAreaShowsTheWholeGrowingLogAndItsReplacement) {
    show();
    window().set_log_text("[扫描] 正在分析目录...\n");
    EXPECT_EQ(shown_log(), "[扫描] 正在分析目录...\n"); // the first change shows at once
    QString log = window().get_log_text();
    // The whole log is set again for every line, as 300 quick changes without events in between.
    // The area may lag behind them, so the test polls up to two seconds for the final text.
    for (int line = 1; line <= 300; ++line) {
        log += QStringLiteral("  [OK] img/%1.png (1.0 KB → 512 B)\n").arg(line);
        window().set_log_text(log);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown_log() == log; }, 2000));

    QQuickItem* area = item("logArea");
    // The wheel scrolls the log, and a line's text can be selected with the pointer.
    const QPoint middle = centre_of(area);
    // An angle delta of -360 is three notches of a common wheel, turned downwards. Scrolling may
    // take a while to show, hence the polling.
    QWheelEvent wheel(middle, view().mapToGlobal(middle), {}, {0, -360}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view(), &wheel);
    EXPECT_TRUE(QTest::qWaitFor([&] { return area->property("contentY").toDouble() > 0; }, 2000));
    QQuickItem* first_line = nullptr;
    // Finds the topmost line that starts inside the area. A line cut off by the upper edge has a
    // negative y and is passed over, because a press on it could miss the area.
    for (QQuickItem* line : find_items(area, QStringLiteral("logLine"))) {
        const QPointF top = line->mapToItem(area, QPointF(0, 0));
        if (top.y() >= 0 &&
            (first_line == nullptr || top.y() < first_line->mapToItem(area, {}).y())) {
            first_line = line;
        }
    }
    ASSERT_NE(first_line, nullptr);
    // The drag starts 2 in from the left at half the line's height and runs 120 to the right,
    // staying on the same line.
    const QPoint start = first_line->mapToScene(QPointF(2, first_line->height() / 2)).toPoint();
    QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(&view(), start + QPoint(60, 0));
    QTest::mouseMove(&view(), start + QPoint(120, 0));
    QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, start + QPoint(120, 0));
    EXPECT_FALSE(first_line->property("selectedText").toString().isEmpty());

    // The user scrolled into the middle: new lines leave the view where it is.
    ASSERT_TRUE(QMetaObject::invokeMethod(area, "positionViewAtIndex", Q_ARG(int, 150),
                                          Q_ARG(int, 1))); // ListView.Beginning
    const double place = area->property("contentY").toDouble();
    EXPECT_GT(place, 0);
    window().set_log_text(log + "===== 优化完成 =====\n");
    // The new line must have arrived before the position is compared; otherwise an unchanged
    // contentY would prove nothing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown_log().endsWith("优化完成 =====\n"); }, 2000));
    EXPECT_EQ(area->property("contentY").toDouble(), place);
    // The last line is reached by scrolling.
    QMetaObject::invokeMethod(area, "positionViewAtEnd");
    ASSERT_TRUE(wait_for_frames(view()));
    bool last_line_shown = false;
    for (QQuickItem* line : find_items(area, QStringLiteral("logLine"))) {
        // A list view may keep items outside its visible part, so finding the last line is not
        // enough: its lower edge must also lie within the area.
        const QRectF shown = line->mapRectToItem(area, line->boundingRect());
        last_line_shown |=
            text_of(line) == "===== 优化完成 =====" && shown.bottom() <= area->height();
    }
    EXPECT_TRUE(last_line_shown);

    // This text is shorter than the log and does not continue it, so the old lines must go rather
    // than be added to.
    window().set_log_text("[扫描] 正在分析目录...\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown_log() == "[扫描] 正在分析目录...\n"; }, 2000));
}

namespace {

// The lines of text laid out by the items drawn in `root` (a text area counts all of its own).
int laid_out_lines(QQuickItem* root) {
    int lines = 0;
    std::vector<QQuickItem*> pending{root};
    while (!pending.empty()) {
        QQuickItem* next = pending.back();
        pending.pop_back();
        if (next->isVisible() && next->property("lineCount").isValid()) {
            lines += next->property("lineCount").toInt();
        }
        const auto children = next->childItems();
        pending.insert(pending.end(), children.begin(), children.end());
    }
    return lines;
}

} // namespace

// What the log draws (its glyphs take graphics memory that a software OpenGL keeps in the
// process) is what fits in the area, not the whole log: run after run of 600 lines it stays
// the same, far below the log's length.
TEST_F(SeoPageTest, TheLogDrawsWhatFitsInItsAreaHoweverOftenAndLongTheRunsAre) {
    show();
    // A rough estimate from 14 per line, which is why the bounds below are wide. A height of 700
    // gives 50 lines and accepts 26 to 100.
    const int visible_lines = static_cast<int>(item("logColumn")->height() / 14);
    std::vector<int> drawn;
    for (int run = 1; run <= 20; ++run) {
        QString log = QStringLiteral("[扫描] 正在分析目录...\n");
        window().set_log_text(log);
        for (int line = 1; line <= 600; ++line) {
            log +=
                QStringLiteral("  [OK] assets/figures/图-%1.png (48.2 KB → 12.4 KB)\n").arg(line);
            window().set_log_text(log);
            // Frames are awaited six times per run, so states in the middle of a run are drawn as
            // well as the final one.
            if (line % 100 == 0) {
                ASSERT_TRUE(wait_for_frames(view()));
            }
        }
        QTest::qWait(250); // the last lines reach the area a tenth of a second later
        ASSERT_TRUE(wait_for_frames(view()));
        drawn.push_back(laid_out_lines(item("logColumn")));
    }
    EXPECT_GT(drawn.front(), visible_lines / 2);
    EXPECT_LE(drawn.front(), 2 * visible_lines) << "of 601 lines";
    // Equal counts after the first and the twentieth run show that nothing drawn piles up from run
    // to run.
    EXPECT_EQ(drawn.back(), drawn.front());
}

namespace {

// The colours of the three section titles, then of the twelve score notes, as #AARRGGBB.
std::vector<std::string> title_and_note_colours(QQuickItem* page_root) {
    const auto colour = [](QObject* text) {
        return QQmlProperty::read(text, "color")
            .value<QColor>()
            .name(QColor::HexArgb)
            .toStdString();
    };
    std::vector<std::string> colours;
    for (const char* name : {"imageSettingsSection", "seoFeaturesSection", "scoreRulesSection"}) {
        QQuickItem* section = find_item(page_root, QString::fromUtf8(name));
        if (section == nullptr) {
            // A missing section is reported and also leaves the list one entry short, so a
            // comparison with the full list fails too.
            ADD_FAILURE() << "no " << name;
            continue;
        }
        // A section's title is an object held in its "label" property, so the colour is read from
        // that object and not from the section.
        colours.push_back(colour(QQmlProperty::read(section, "label").value<QObject*>()));
    }
    std::vector<QQuickItem*> pending{page_root};
    while (!pending.empty()) {
        QQuickItem* next = pending.back();
        pending.pop_back();
        if (next->objectName() == QLatin1String("scoreNote")) {
            colours.push_back(colour(next));
        }
        for (QQuickItem* child : next->childItems()) {
            pending.push_back(child);
        }
    }
    return colours;
}

} // namespace

TEST_F(SeoPageTest, TitlesAndScoreNotesFollowASchemeSwitchWhileTheProgramRuns) {
    show();
    // Fifteen entries are three titles and twelve notes. Comparing whole vectors therefore checks
    // the number of items found as well as their colours.
    const auto all = [](const char* colour) { return std::vector<std::string>(15, colour); };
    EXPECT_EQ(title_and_note_colours(view().contentItem()), all("#e6000000"));

    // The page stays open during the switch, so its existing texts must change from black at alpha
    // e6 to opaque white.
    switch_scheme(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(title_and_note_colours(view().contentItem()), all("#ffffffff"));
    screenshot("seo_page_switched_to_dark");

    // Switching back shows that the colours still follow after the first change.
    switch_scheme(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(title_and_note_colours(view().contentItem()), all("#e6000000"));
}
