/*
 * Tests the handlers of the one-click page from the folder pickers through scan and confirmation
 * to the finished run. Each test gets a database file in a temporary folder and a picker that
 * answers from a variable instead of a dialog. Most tests call a window callback or a display
 * function and then read the window's properties; what was stored is read over a separate SQLite
 * connection, so it must really have reached the file. Scans and runs finish through the event
 * loop, so the tests wait for the step number: 2 after a scan, 4 after a run. The last test clicks
 * through a whole run on a generated site.
 */
#include "support/log_capture.h"
#include "support/main_window_fixture.h"
#include "support/temp_dir.h"

#include "app/one_click/one_click_handlers.h"
#include "app/one_click/one_click_run.h"
#include "storage/db_manager.h"

#include <QColor>
#include <QImage>
#include <QQmlProperty>
#include <optional>
#include <sqlite3.h>

using app::MainWindow;

namespace {

// The columns of one analysis_tasks row that the tests compare, in the order of the SELECT below.
struct TaskRow {
    std::string input_dir;
    std::string site_url;
    std::string status;
    double total_score = 0;
    long long page_count = 0;
};

// The analysis_tasks rows, read over a connection of the test's own.
std::vector<TaskRow> task_rows(const std::filesystem::path& file) {
    std::vector<TaskRow> rows;
    sqlite3* connection = nullptr;
    // SQLite usually hands out a connection even when opening fails, so it is closed on this path
    // too. The caller then gets an empty list.
    if (sqlite3_open_v2(file.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(connection);
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(connection,
                       "SELECT input_dir, site_url, status, total_score, page_count "
                       "FROM analysis_tasks ORDER BY id",
                       -1, &statement, nullptr);
    // If the statement could not be prepared it stays null: the loop is skipped, and finalizing
    // null does nothing.
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
        auto text = [&](int column) {
            // SQL NULL comes back as a null pointer and is turned into an empty string. The text
            // is copied because SQLite's pointer is valid only until the next step.
            const auto* value = sqlite3_column_text(statement, column);
            return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
        };
        rows.push_back({text(0), text(1), text(2), sqlite3_column_double(statement, 3),
                        sqlite3_column_int64(statement, 4)});
    }
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return rows;
}

// Reads one setting from the file. An empty optional means that there is no such row, which the
// tests can tell apart from a stored empty string.
std::optional<std::string> config_value(const std::filesystem::path& file, const char* key) {
    std::optional<std::string> value;
    sqlite3* connection = nullptr;
    sqlite3_open_v2(file.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(connection, "SELECT value FROM app_config WHERE key = ?1", -1, &statement,
                       nullptr);
    // Parameters are numbered from 1, result columns from 0.
    sqlite3_bind_text(statement, 1, key, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(statement) == SQLITE_ROW) {
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return value;
}

// Writes a patterned picture, creating its folder first. It returns void because a fatal assertion
// needs that, and such an assertion ends only this helper, not the calling test.
void write_image(const std::filesystem::path& path, int width, int height, const char* format) {
    std::filesystem::create_directories(path.parent_path());
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The remainders keep each channel within 0 to 255: the pixel at x 40, y 60 gets red
            // 280 - 256 = 24, green 300 - 256 = 44 and blue 100.
            image.setPixelColor(x, y, QColor((x * 7) % 256, (y * 5) % 256, (x + y) % 256));
        }
    }
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), format)) << path;
}

} // namespace

class OneClickControllerTest : public MainWindowFixture {
protected:
    void SetUp() override {
        // The base class comes first, since the handlers below are installed on its window.
        MainWindowFixture::SetUp();
        auto opened = db::DbManager::open(database_file());
        ASSERT_TRUE(opened) << opened.error().to_string();
        database_ = *opened;
        app::install_one_click_handlers(
            window(), {database_,
                       [this](MainWindow&, std::function<void(const QString&)> chosen) {
                           // Answers at once, within the callback. With no pick set, the chosen
                           // function is not called at all, which is how a cancelled dialog looks
                           // to the handlers.
                           if (next_pick_) {
                               chosen(*next_pick_);
                           }
                       },
                       nullptr});
    }

    std::filesystem::path database_file() const { return folder_ / "seo_analysis.db"; }

    std::string log() const { return window_->get_log_text().toStdString(); }

    // Waits for a step while the event loop keeps running, which lets the results of a scan or run
    // arrive. Returns false when the time is up.
    bool wait_for_step(int step, int milliseconds) {
        return QTest::qWaitFor([&] { return window().get_seo_step() == step; }, milliseconds);
    }

    // Declared before the database pointer and therefore destroyed after it, so the fixture lets
    // go of the database before the folder object goes.
    TempDir folder_;
    std::shared_ptr<db::DbManager> database_;
    std::optional<QString> next_pick_;
};

TEST_F(OneClickControllerTest, PickersSetTheFoldersAndProposeTheOutputFolder) {
    next_pick_ = "/site/www";
    window().choose_input_dir();
    EXPECT_EQ(window().get_input_dir(), "/site/www");
    // The proposal is the input path with "_optimized" appended.
    EXPECT_EQ(window().get_output_dir(), "/site/www_optimized");

    next_pick_ = "/elsewhere";
    window().choose_output_dir();
    EXPECT_EQ(window().get_input_dir(), "/site/www");
    EXPECT_EQ(window().get_output_dir(), "/elsewhere");

    next_pick_ = "/";
    window().choose_input_dir();
    // A new input folder replaces even an output folder that was picked by hand, here /elsewhere.
    // For the root the suffix simply follows the slash.
    EXPECT_EQ(window().get_output_dir(), "/_optimized");

    next_pick_.reset(); // cancelled
    window().choose_input_dir();
    window().choose_output_dir();
    EXPECT_EQ(window().get_input_dir(), "/");
    EXPECT_EQ(window().get_output_dir(), "/_optimized");
}

TEST_F(OneClickControllerTest, ScanCountsTheFolderAndMovesToTheConfirmStep) {
    window().scan_files();
    EXPECT_EQ(window().get_status_text(), "请先选择输入目录");
    EXPECT_FALSE(window().get_optimize_busy());

    TempDir site;
    // The endings test the sorting: .PNG and .JS count in upper case, .mjs counts as a script, and
    // the upper-case .HTML is expected among the others.
    for (const char* name : {"a.HTML", "c.css", "d.JS", "e.mjs", "f.PNG", "g.txt", "README"}) {
        write_file(site / name, "x");
    }
    // Any step but 2 would do: the wait below then proves that the scan itself moved the page,
    // here from an earlier result.
    window().set_seo_step(4);
    window().set_input_dir(QString::fromStdString(site.path().string()));
    window().scan_files();
    // The call returns while the scan is still open; its outcome arrives during the wait.
    EXPECT_TRUE(window().get_optimize_busy());
    EXPECT_EQ(window().get_status_text(), "扫描文件中...");
    ASSERT_TRUE(wait_for_step(2, 10000));
    EXPECT_EQ(window().get_scan_total_count(), 7);
    EXPECT_EQ(window().get_scan_html_count(), 0);
    EXPECT_EQ(window().get_scan_image_count(), 1);
    EXPECT_EQ(window().get_scan_css_count(), 1);
    EXPECT_EQ(window().get_scan_js_count(), 2);
    EXPECT_EQ(window().get_scan_other_count(), 3); // a.HTML, g.txt and README
    EXPECT_FALSE(window().get_optimize_busy());
    EXPECT_EQ(window().get_action_button_text(), "确认优化");
    EXPECT_EQ(window().get_status_text(), "扫描完成，请确认优化");
    // The log is compared whole: the initial text is gone, so a scan starts the log afresh. The
    // second scan below likewise shows only its own lines.
    EXPECT_EQ(log(),
              "[扫描] 正在分析目录...\n\n[扫描] 共 7 项 (HTML:0 图片:1 CSS:1 JS:2 其他:3)\n");

    // A folder that is not there is no error: nothing counted, and the page still moves on.
    window().set_seo_step(0);
    window().set_input_dir(QString::fromStdString((site / "missing").string()));
    window().scan_files();
    // The step was put back to 0 above, otherwise the 2 of the first scan would satisfy this wait
    // at once.
    ASSERT_TRUE(wait_for_step(2, 10000));
    EXPECT_EQ(window().get_scan_total_count(), 0);
    EXPECT_EQ(log(),
              "[扫描] 正在分析目录...\n\n[扫描] 共 0 项 (HTML:0 图片:0 CSS:0 JS:0 其他:0)\n");
}

TEST_F(OneClickControllerTest, StartNeedsBothFolders) {
    // Starts from the confirm step to show that a refused start leaves the page where it is. The
    // input folder is asked for before the output folder.
    window().set_seo_step(2);
    window().start_optimization();
    EXPECT_EQ(window().get_status_text(), "请先选择输入目录");
    window().set_input_dir("/site");
    window().start_optimization();
    EXPECT_EQ(window().get_status_text(), "请先选择输出目录");
    EXPECT_EQ(window().get_seo_step(), 2);
    EXPECT_FALSE(window().get_optimize_busy());
}

TEST_F(OneClickControllerTest, FailedRunShowsTheErrorAndRecordsNothing) {
    // Sets the page up as in the middle of a run, so that the return to step 0 and the cleared
    // busy flag are real changes.
    window().set_seo_step(3);
    window().set_optimize_busy(true);
    window().set_log_text("L\n");
    // The outcome is handed over ready-made, so the error path is tested without a run.
    app::show_optimize_result(window(), *database_,
                              {std::unexpected(AppError::io("权限不足")), "/site"});
    EXPECT_EQ(window().get_seo_step(), 0);
    EXPECT_FALSE(window().get_optimize_busy());
    EXPECT_EQ(window().get_action_button_text(), "开始优化");
    EXPECT_EQ(window().get_status_text(), "失败");
    // The error is appended to the log of the run rather than replacing it.
    EXPECT_EQ(log(), "L\n\n===== 错误 =====\nIO 错误: 权限不足");
    EXPECT_TRUE(task_rows(database_file()).empty());
}

TEST_F(OneClickControllerTest, SuccessfulRunFillsTheResultAndRecordsTheUncappedScore) {
    window().set_seo_step(3);
    // Chosen so that it does not fit the other counts: 10 less 3 skipped would be 7, while the
    // panel must show the 6 processed items of the statistics.
    window().set_scan_total_count(10);
    window().set_log_text("L\n");
    app::OptimizeStats stats;
    stats.pages_found = 3;
    stats.images_found = 4;
    stats.images_converted = 3;
    stats.alts_added = 2;
    stats.seo_score = 135;
    stats.source_size = 2000;
    stats.new_size = 500;
    stats.items_skipped = 3;
    stats.items_processed = 6;
    app::show_optimize_result(window(), *database_, {stats, "/site"});

    EXPECT_EQ(window().get_result_original_size(), "2.0 KB");
    EXPECT_EQ(window().get_result_new_size(), "500 B");
    // 2000 bytes became 500, so 1500 of 2000 are saved, which is 75.0%.
    EXPECT_EQ(window().get_result_saved_percent(), "75.0%");
    // Only the panel stops at 100; the log line and the stored row below keep the 135.
    EXPECT_EQ(window().get_result_score(), "100");
    EXPECT_EQ(window().get_result_image_count(), "4");
    EXPECT_EQ(window().get_result_alt_count(), "2");
    EXPECT_EQ(window().get_result_processed_count(), 6);
    EXPECT_EQ(window().get_result_skipped_count(), 3);
    EXPECT_EQ(window().get_seo_step(), 4);
    EXPECT_EQ(window().get_status_text(), "完成");
    EXPECT_EQ(log(), "L\n\n===== 优化完成 =====\n处理文件: 3 个 | 图片: 4 张 | Alt补充: 2 个 | "
                     "SEO评分: 135 分");

    const auto rows = task_rows(database_file());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].input_dir, "/site");
    EXPECT_EQ(rows[0].site_url, "");
    EXPECT_EQ(rows[0].status, "completed");
    EXPECT_DOUBLE_EQ(rows[0].total_score, 135);
    EXPECT_EQ(rows[0].page_count, 3);
}

TEST_F(OneClickControllerTest, ProgressReportsMoveTheBars) {
    app::show_image_progress(window(), {"img/a.png", 3, 4});
    EXPECT_EQ(window().get_optimize_progress_text(), "处理图片 3/4: img/a.png");
    // Three of four images are done, so the image bar stands at 0.75. The overall bar has a scale
    // of its own and stands at 0.6, which leaves room for the pages.
    EXPECT_FLOAT_EQ(window().get_image_progress(), 0.75f);
    EXPECT_FLOAT_EQ(window().get_optimize_progress(), 0.6f);
    app::show_html_progress(window(), {"/site/index.html", 1, 2});
    EXPECT_EQ(window().get_optimize_progress_text(), "处理 HTML 1/2: /site/index.html");
    // A page report leaves the image bar alone and moves only the text and the overall bar, from
    // 0.6 to 0.825.
    EXPECT_FLOAT_EQ(window().get_image_progress(), 0.75f);
    EXPECT_FLOAT_EQ(window().get_optimize_progress(), 0.825f);
    app::show_optimize_done(window());
    EXPECT_EQ(window().get_optimize_progress(), 1.0);
}

TEST_F(OneClickControllerTest, TheNativeTabShowsThePageAgain) {
    window().set_current_page(2);
    window().open_native_page();
    EXPECT_EQ(window().get_current_page(), 0);
}

TEST_F(OneClickControllerTest, SiteAddressIsStoredAsTypedOnEveryEdit) {
    window().seo_site_url_changed("https://a.example");
    EXPECT_EQ(config_value(database_file(), "seo_site_url"), "https://a.example");
    window().seo_site_url_changed("");
    // Clearing the address stores an empty string; the row is not removed, or the result would be
    // an empty optional.
    EXPECT_EQ(config_value(database_file(), "seo_site_url"), "");
}

TEST_F(OneClickControllerTest, AFailedSiteAddressWriteIsLoggedAndToldOnThePageOnce) {
    // The trigger refuses the insert of this one key, and its message becomes the error text
    // expected below. The object returned by lock() lives only until the end of the statement,
    // before the handler makes its own write.
    database_->lock()->exec("CREATE TRIGGER refuse_site BEFORE INSERT ON app_config "
                            "WHEN NEW.key = 'seo_site_url' BEGIN SELECT RAISE(ABORT, '磁盘已满'); "
                            "END");
    LogCapture captured;
    // Drops the initial text, so that the comparison below sees nothing but the error lines.
    window().set_log_text("");
    window().seo_site_url_changed("https://a");
    window().seo_site_url_changed("https://ab");
    // Two edits failed, but the page gets one line; otherwise each typed character would add
    // another.
    EXPECT_EQ(log(), "[错误] 保存站点域名失败: 数据库错误: 磁盘已满\n");
    EXPECT_TRUE(captured.contains("[ERROR] 保存站点域名失败: 数据库错误: 磁盘已满"))
        << captured.text();

    // Once writes work again, a later failure is told again.
    database_->lock()->exec("DROP TRIGGER refuse_site");
    window().seo_site_url_changed("https://abc");
    EXPECT_EQ(config_value(database_file(), "seo_site_url"), "https://abc");
    // The row exists since the successful write, so the next edit changes it and does not insert a
    // new one; this time the trigger has to refuse updates.
    database_->lock()->exec("CREATE TRIGGER refuse_site BEFORE UPDATE ON app_config "
                            "BEGIN SELECT RAISE(ABORT, '磁盘已满'); END");
    window().seo_site_url_changed("https://abcd");
    // The first line is from the earlier failures, the second from this one: the successful write
    // in between made the page ready to tell again.
    EXPECT_EQ(log(), "[错误] 保存站点域名失败: 数据库错误: 磁盘已满\n"
                     "[错误] 保存站点域名失败: 数据库错误: 磁盘已满\n");
}

TEST_F(OneClickControllerTest, SmartAnalysisWritesTheReportAndIgnoresAnEmptyAddress) {
    window().set_status_text("就绪");
    window().run_smart_analysis();
    EXPECT_EQ(window().get_status_text(), "就绪");
    EXPECT_TRUE(window().get_analysis_report().isEmpty());

    window().set_analysis_site_url("https://example.com/");
    // Run twice to show that the second report replaces the first. It is read with no wait, so the
    // analysis has to finish within the call.
    window().run_smart_analysis();
    window().run_smart_analysis();
    const std::string report = window().get_analysis_report().toStdString();
    EXPECT_TRUE(report.starts_with("=== 智能分析报告 ===\n站点: https://example.com/\n\n"));
    // Searching from position 1 skips the heading at the start, so any match would be a second
    // report.
    EXPECT_EQ(report.find("=== 智能分析报告 ===", 1), std::string::npos);
    EXPECT_FALSE(window().get_optimize_busy());
    EXPECT_EQ(window().get_status_text(), "分析完成");
}

// The site holds what real ones do: hidden files, files without an extension, an output
// folder of an earlier run inside it. The result panel's 共 must be its 处理 plus its 跳过.
TEST_F(OneClickControllerTest, WholeRunOnAGeneratedSiteEndsWithTheResultPanel) {
    // The page has to be on screen, because this test works with mouse clicks on its button.
    show();
    TempDir site;
    write_image(site / "img/photo.jpg", 3000, 2000, "JPG");
    write_image(site / "img/logo.png", 120, 60, "PNG");
    write_file(site / "img/broken.png", "not an image"); // skipped by the run
    // The reference to the logo is what makes the run keep the original picture beside the
    // converted one.
    write_file(site / "css/site.css",
               "body { margin: 0 }\nh1 { background: url(../img/logo.png) }\n");
    write_file(site / "index.html",
               "<!DOCTYPE html><html><head><title>首页</title></head><body><h1>欢迎</h1>"
               "<img src=\"img/photo.jpg\"><img src=\"img/logo.png\"></body></html>");
    write_file(site / "blog/post.html", "<html><head><title>文章</title></head><body>"
                                        "<img src=\"../img/photo.jpg\"></body></html>");
    write_file(site / "LICENSE", "no extension");
    write_file(site / ".env", "SECRET=1");                        // skipped: hidden
    write_file(site / ".hidden" / "notes.txt", "x");              // skipped: hidden
    write_file(site / ".git" / "HEAD", "ref: refs/heads/main\n"); // not counted at all
    // The output folder lies inside the input folder, so the scan and the run must leave it out.
    const auto output = (site / "site_optimized").string();
    write_file(site / "site_optimized" / "old.txt", "from an earlier run");

    window().set_input_dir(QString::fromStdString(site.path().string()));
    window().set_output_dir(QString::fromStdString(output));
    click(item("actionButton"));
    ASSERT_TRUE(wait_for_step(2, 10000));
    // Three pictures, the style sheet, two pages, LICENSE, .env and .hidden/notes.txt make 9; .git
    // and the earlier output add nothing.
    EXPECT_EQ(window().get_scan_total_count(), 9);
    // The same button first scans and then, at step 2, confirms. Step 3 is already set when this
    // click returns.
    click(item("actionButton"));
    EXPECT_EQ(window().get_seo_step(), 3);
    // Mid-run the processing panel shows the item the run is at (looked at, not asserted:
    // a fast machine may finish before the frame is grabbed).
    (void)QTest::qWaitFor([&] { return !window().get_optimize_progress_text().isEmpty(); }, 60000);
    // The run may be over by now, in which case there is no processing panel left to capture.
    if (window().get_seo_step() == 3) {
        screenshot("seo_page_mid_run");
    }
    ASSERT_TRUE(wait_for_step(4, 60000)) << log();

    // All pictures found are counted, the broken one included.
    EXPECT_EQ(window().get_result_image_count(), "3");
    // The broken picture, .env and the hidden note are skipped, which leaves 9 - 3 = 6 processed.
    EXPECT_EQ(window().get_result_skipped_count(), 3);
    EXPECT_EQ(window().get_result_processed_count(), 6);
    // The logo's source stays for the style sheet; the photo's does not.
    EXPECT_EQ(window().get_result_kept_sources_note(), "保留 1 张原图：仍被 CSS 引用");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(output) / "img/logo.png"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(output) / "img/photo.jpg"));
    EXPECT_FALSE(window().get_result_original_size().isEmpty());
    EXPECT_EQ(window().get_optimize_progress(), 1.0);
    // Two pages and three pictures; only this part is searched for, as the full log also holds the
    // lines of the run.
    EXPECT_NE(log().find("===== 优化完成 =====\n处理文件: 2 个 | 图片: 3 张"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(output) / "index.html"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(output) / "img/photo.webp"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(output) / "sitemap.xml"));
    ASSERT_EQ(task_rows(database_file()).size(), 1u);

    QQuickItem* count_row = find_item(item("countRow"), "resultValue");
    ASSERT_NE(count_row, nullptr);
    EXPECT_EQ(QQmlProperty::read(count_row, "text").toString(), "共9项  处理6  跳过3");
    screenshot("seo_page_end_to_end");
    std::filesystem::remove_all(output);
}
