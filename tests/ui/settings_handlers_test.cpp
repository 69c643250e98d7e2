/*
 * Calls the window's callbacks directly, without showing the window, and checks what the settings
 * handlers leave behind. The token tests follow one save or delete through the file, the row, the
 * window and the web console's state, including when one of these refuses. Refusals are forced
 * with a directory in the file's place or with SQLite triggers. The update tests run loopback
 * servers whose handlers answer on other threads, so data shared with them sits behind a mutex or
 * in an atomic. Outcomes come back through the event loop, which turns while wait_for polls.
 */
#include "settings_fixture.h"

#include "settings/http_client.h"
#include "support/loopback_http_server.h"

#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

using namespace std::chrono_literals;
using SettingsHandlersTest = SettingsFixture;

namespace {

// The second round saves over the first, so both a new row and an overwritten one are covered.
TEST_F(SettingsHandlersTest, SavingStoresTheTrimmedTokenInAllFivePlacesAndClosesThePage) {
    for (const bool flag : {false, true}) {
        SCOPED_TRACE(flag ? "clear text shown" : "masked");
        // U+3000 is the ideographic space, outside ASCII: trimming that knew only ASCII blanks
        // would leave it in front of the token.
        const QString typed = QStringLiteral("\u3000 ") + QString::fromStdString(token_) + "\t ";
        window().set_token_text(typed);
        window().set_token_flag(flag);
        // Opened first so that closing has something to show; a page that was never open would
        // pass the check below.
        window().show_config_page();
        window().save_token(typed, flag);

        // Comparing inside EXPECT_TRUE keeps the token out of the failure message, where EXPECT_EQ
        // would print both sides.
        EXPECT_TRUE(file_token() == token_) << "token.dat holds the trimmed token";
        EXPECT_TRUE(row_token() == token_) << "api_token holds the trimmed token";
        EXPECT_EQ(raw_row("api_token").find(token_), std::string::npos) << "the row is sealed";
        EXPECT_TRUE(window().get_token_configured());
        EXPECT_TRUE(webview_->token_present);
        EXPECT_TRUE(webview_->token->text == token_) << "the web console's token cell";
        EXPECT_EQ(window().get_token_text(), typed) << "the typed text is left as it was";
        EXPECT_FALSE(window().get_config_page_visible());
        EXPECT_TRUE(window().get_token_error_text().isEmpty());
    }
}

TEST_F(SettingsHandlersTest, BlankAndEmptyTextDeleteTheTokenAlike) {
    for (const QString& blank : {QStringLiteral("   "), QString(), QStringLiteral("\u3000\t\n")}) {
        // Every round stores a token again, so there is a file and a row to delete for each kind
        // of blank text.
        window().save_token(QString::fromStdString(token_), false);
        ASSERT_TRUE(std::filesystem::exists(token_path()));
        // A capture for this round alone: the deletion line from an earlier round cannot satisfy
        // the check below.
        LogCapture deleting;
        window().show_config_page();
        window().save_token(blank, false);

        EXPECT_FALSE(std::filesystem::exists(token_path()));
        EXPECT_EQ(raw_row("api_token"), "<no row>");
        EXPECT_FALSE(window().get_token_configured());
        EXPECT_FALSE(webview_->token_present);
        EXPECT_EQ(webview_->token->text, "");
        EXPECT_FALSE(window().get_config_page_visible());
        EXPECT_TRUE(deleting.contains("[INFO] Token 已删除")) << deleting.text();
    }
}

// Sets up the row and both states by hand and leaves the file out, so the delete has to go on past
// the missing file.
TEST_F(SettingsHandlersTest, DeletingWithoutATokenFileStillClearsTheRowAndTheState) {
    {
        // The inner block ends the guard's hold on the database before save_token has to write to
        // it.
        auto guard = database_->lock();
        ASSERT_TRUE(token_manager::write_api_token(guard.connection(), token_));
    }
    window().set_token_configured(true);
    webview_->token_present = true;
    webview_->token->text = token_;
    LogCapture deleting;
    window().save_token("", false);

    // No file was removed, so no deletion is announced, and its absence does not count as an error
    // either.
    EXPECT_FALSE(deleting.contains("Token 已删除")) << deleting.text();
    EXPECT_FALSE(deleting.contains("[ERROR]")) << deleting.text();
    EXPECT_EQ(raw_row("api_token"), "<no row>");
    EXPECT_FALSE(window().get_token_configured());
    EXPECT_FALSE(webview_->token_present);
    EXPECT_EQ(webview_->token->text, "");
    EXPECT_TRUE(window().get_token_error_text().isEmpty());
}

// A write that did not happen must not look like one: the next start reads token.dat first,
// so a file left behind brings a deleted token back.
TEST_F(SettingsHandlersTest, AFailedFileWriteIsLoggedAndKeepsThePageOpenWithTheReason) {
    // A directory that is not empty blocks both ways: opening it for writing gives EISDIR, and
    // removing it gives ENOTEMPTY. One obstacle therefore serves the save and the delete below.
    std::filesystem::create_directories(token_path() / "in-the-way");
    window().show_config_page();
    window().save_token(QString::fromStdString(token_), false);

    EXPECT_TRUE(log_.contains("[ERROR] 写入 token.dat 失败: ")) << log_.text();
    EXPECT_TRUE(window().get_config_page_visible());
    // The reason is built from the system's own message, so the test does not depend on its
    // wording. The save names just the file, while the delete further down also carries the full
    // path.
    EXPECT_EQ(window().get_token_error_text().toStdString(),
              fmt::format("Token 未能保存: token.dat: {} (os error {})",
                          std::system_category().message(EISDIR), EISDIR));
    // The other places still follow the save, in order.
    EXPECT_TRUE(window().get_token_configured());
    EXPECT_TRUE(webview_->token_present);
    EXPECT_TRUE(webview_->token->text == token_);
    EXPECT_TRUE(row_token() == token_);

    // The directory is still in the way. The row and the states follow the delete all the same,
    // and the page stays open from the failed save.
    window().save_token("", false);
    EXPECT_TRUE(log_.contains("[ERROR] 删除 token.dat 失败: ")) << log_.text();
    EXPECT_EQ(window().get_token_error_text().toStdString(),
              fmt::format("Token 未能删除: token.dat: {}: {} (os error {})", token_path().string(),
                          std::system_category().message(ENOTEMPTY), ENOTEMPTY));
    EXPECT_TRUE(window().get_config_page_visible());
    EXPECT_FALSE(window().get_token_configured());
    EXPECT_EQ(raw_row("api_token"), "<no row>");

    // Once the file can be written, a save closes the page and clears the reason.
    std::filesystem::remove_all(token_path());
    window().save_token(QString::fromStdString(token_), false);
    EXPECT_FALSE(window().get_config_page_visible());
    EXPECT_TRUE(window().get_token_error_text().isEmpty());
    EXPECT_TRUE(file_token() == token_);
}

// The counterpart of the failed file write: here the file can be written and the row cannot.
TEST_F(SettingsHandlersTest, ARefusedRowWriteIsLoggedAndShownAndTheNextOpeningStartsClean) {
    {
        // An earlier token in the row makes the save an overwrite, and lets the test see that the
        // refused write left the old value whole.
        auto guard = database_->lock();
        ASSERT_TRUE(token_manager::write_api_token(guard.connection(), "tok-earlier-0a7"));
    }
    for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
        // INSERT and UPDATE are both refused, so it does not matter which of them the save uses. A
        // DELETE trigger has no NEW row, so for "DELETE" the condition becomes OLD.key =
        // 'api_token', and for the others NEW.key. The condition leaves other rows writable. The
        // text given to RAISE comes back as the database's error and ends up in the page's reason.
        exec(fmt::format("CREATE TRIGGER refuse_token_{0} BEFORE {0} ON app_config "
                         "WHEN {1}.key = 'api_token' "
                         "BEGIN SELECT RAISE(ABORT, '令牌行被锁定'); END",
                         event, std::string_view(event) == "DELETE" ? "OLD" : "NEW"));
    }
    window().show_config_page();
    window().save_token(QString::fromStdString(token_), false);

    EXPECT_TRUE(log_.contains("[ERROR] 保存 api_token 失败: ")) << log_.text();
    EXPECT_EQ(window().get_token_error_text().toStdString(),
              "Token 未能保存: 数据库: 令牌行被锁定");
    EXPECT_TRUE(window().get_config_page_visible());
    EXPECT_TRUE(file_token() == token_) << "the file is written all the same";
    EXPECT_TRUE(row_token() == "tok-earlier-0a7") << "the row keeps the earlier token";
    EXPECT_TRUE(window().get_token_configured());

    // A single blank is a delete. The file goes although the row is refused, and the reason
    // changes from the save's wording to the delete's.
    window().save_token(" ", false);
    EXPECT_TRUE(log_.contains("[ERROR] 删除 api_token 失败: ")) << log_.text();
    EXPECT_EQ(window().get_token_error_text().toStdString(),
              "Token 未能删除: 数据库: 令牌行被锁定");
    EXPECT_FALSE(std::filesystem::exists(token_path()));
    EXPECT_FALSE(window().get_token_configured());

    // Closing alone is not what is tested: the reason has to be gone after the next opening.
    window().close_config_page();
    window().show_config_page();
    EXPECT_TRUE(window().get_token_error_text().isEmpty()) << "cleared on opening";
}

// Opening an overlay on a web-console tab hides the view; every way of closing it brings the
// view back once the overlay is gone. The native tab's view is never touched, and the current
// tab never changes.
TEST_F(SettingsHandlersTest, OverlaysHideTheWebConsoleViewWhileOpenOnItsTabsOnly) {
    // One way to open an overlay paired with one way to close it; the name goes into the trace of
    // a failure.
    struct Way {
        const char* name;
        std::function<void(app::MainWindow&)> open;
        std::function<void(app::MainWindow&)> close;
    };
    // The second entry closes the page by saving an empty token. That works because deleting a
    // token that is not there succeeds, and a successful save closes the page.
    const std::vector<Way> ways{
        {"取消", [](auto& w) { w.show_config_page(); }, [](auto& w) { w.close_config_page(); }},
        {"保存", [](auto& w) { w.show_config_page(); }, [](auto& w) { w.save_token("", false); }},
        {"关闭", [](auto& w) { w.show_about(); }, [](auto& w) { w.close_about(); }},
    };
    for (const int page : {0, 1, 2}) {
        // The exact calls expected on the view. On page 0 there are none; on pages 1 and 2 opening
        // gives {false} and closing makes it {false, true}. A repeated hide or show would fail
        // too, as the whole vector is compared.
        const std::vector<bool> while_open =
            page == 0 ? std::vector<bool>{} : std::vector<bool>{false};
        const std::vector<bool> after =
            page == 0 ? std::vector<bool>{} : std::vector<bool>{false, true};
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(way.name) + " on page " + std::to_string(page));
            // Starts each combination with an empty record, so nine runs can share one view.
            on_page(page);
            way.open(window());
            EXPECT_EQ(view_->visibility, while_open);
            EXPECT_TRUE(window().get_config_page_visible() || window().get_about_visible());
            way.close(window());
            EXPECT_FALSE(window().get_config_page_visible() || window().get_about_visible());
            EXPECT_EQ(view_->visibility, after);
            EXPECT_EQ(window().get_current_page(), page);
        }
    }
    // The vectors show that the view came back, but not whether the overlay was gone by then. The
    // flag covers that order over all the runs above.
    EXPECT_FALSE(view_->shown_under_overlay) << "the view showed while an overlay was open";
}

TEST_F(SettingsHandlersTest, ClosingTheAboutBoxStoresTheSwitchAndSetsItForTheStartupCheck) {
    // The switch starts on, so the first round is a change, and the next two go through both
    // directions over a row that exists.
    for (const bool on : {false, true, false}) {
        window().show_about();
        window().set_check_update_on_startup(on);
        window().close_about();
        EXPECT_EQ(raw_row("config.check_update_on_startup"), on ? "true" : "false");
        EXPECT_EQ(app::startup_check_enabled().load(), on);
        EXPECT_FALSE(window().get_about_visible());
    }
}

// The startup check runs on its own thread and is still waiting when the box is closed. It has to
// look at the switch after the wait; a value read before it would still be true and send the
// request.
TEST_F(SettingsHandlersTest, ClosingTheAboutBoxDuringTheStartupWaitSkipsThatCheck) {
    app::startup_check_enabled().store(true);
    // Counted on the server's thread and read on this one.
    std::atomic<int> requests{0};
    LoopbackHttpServer site([&](httplib::Server& routes) {
        routes.Get(version_path, [&](const auto&, auto& response) {
            ++requests;
            response.set_content("2.0.0", "text/plain");
        });
    });
    app::StartupUpdateCheck check;
    // Drops what the check would hand to the UI thread; the test judges by the log and the request
    // count.
    check.post = [](std::function<void()>) {};
    // Longer than the About box takes to open, switch and close on a busy machine.
    check.wait = 3s;
    check.checker.version_url = site.url(version_path);
    std::thread startup([&] { app::run_startup_update_check(check); });
    window().show_about();
    window().set_check_update_on_startup(false);
    window().close_about();
    // Joined before the log and the counter are read, and before `check`, which the thread holds
    // by reference, goes out of scope.
    startup.join();

    EXPECT_TRUE(log_.contains("[INFO] [版本] 更新检查已禁用，跳过")) << log_.text();
    EXPECT_EQ(requests, 0);
}

// The stored row and the running switch are separate: a refused write loses the setting for the
// next start, but this process still follows what the user chose.
TEST_F(SettingsHandlersTest, ARefusedSwitchWriteIsLoggedAndTheBoxClosesWithTheSwitchSet) {
    // Refusing INSERT is enough, since no row exists yet for this key.
    exec("CREATE TRIGGER refuse_switch BEFORE INSERT ON app_config "
         "WHEN NEW.key = 'config.check_update_on_startup' "
         "BEGIN SELECT RAISE(ABORT, '开关行被锁定'); END");
    window().show_about();
    window().set_check_update_on_startup(false);
    window().close_about();

    EXPECT_TRUE(log_.contains("[ERROR] 保存更新检查开关状态失败: ")) << log_.text();
    EXPECT_TRUE(log_.contains("开关行被锁定")) << log_.text();
    EXPECT_FALSE(app::startup_check_enabled().load());
    EXPECT_FALSE(window().get_about_visible());
    EXPECT_EQ(raw_row("config.check_update_on_startup"), "<no row>");
}

TEST_F(SettingsHandlersTest, CheckingForUpdatesTellsNewSameAndFailedApart) {
    struct Site {
        int status;
        std::string body;
    };
    // What the version route answers, replaced before each case. The mutex guards it and
    // `release`, because the routes run on the server's threads. All of these are declared before
    // the server, so they outlive it.
    Site answer{200, ""};
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    LoopbackHttpServer site([&](httplib::Server& routes) {
        routes.Get(version_path, [&](const auto&, auto& response) {
            std::lock_guard lock(mutex);
            response.status = answer.status;
            response.set_content(answer.body, "text/plain");
        });
        routes.Get("/stalled", [&](const auto&, auto& response) {
            std::unique_lock lock(mutex);
            // Holds the answer well past the client's 2 seconds, so the client gives up first. The
            // 60 seconds bound the wait if the test leaves early and never sets `release`.
            released.wait_for(lock, 60s, [&] { return release; });
            response.set_content("2.0.0", "text/plain");
        });
    });
    struct Case {
        std::string url;
        Site answer;
        std::string told; // in the About box; empty when the prompt opens
    };
    // In order: the same version with a line break to trim, an HTTP error, a page that is no
    // version although its status is 200, a refused connection, a timeout, and a newer version.
    // The newer one has to stay last, because nothing in the loop closes its prompt and the other
    // cases expect none. The 2000 in the timeout text is check_timeout_ below in milliseconds, so
    // the two change together.
    const std::vector<Case> cases{
        {site.url(version_path), {200, "1.0.0\n"}, "已是最新版本"},
        {site.url(version_path),
         {404, "not found"},
         "检查失败: " + http_client::address_of(site.url("")) +
             " 返回 HTTP 404，该地址不存在，请检查地址"},
        {site.url(version_path),
         {200, "<html><body>登录</body></html>"},
         "检查失败: 版本文件格式无效"},
        {"http://127.0.0.1:1/zq_corvane/version.txt",
         {},
         "检查失败: 无法连接 "
         "http://127.0.0.1:1（连接被拒绝或无法到达），请确认服务已启动、地址和端口无误"},
        {site.url("/stalled"),
         {},
         "检查失败: 请求 " + http_client::address_of(site.url("")) +
             " 超时（2000 毫秒内没有应答）"},
        {site.url(version_path), {200, "2.0.0"}, ""},
    };
    // Far beyond what an answering server takes on a busy machine.
    check_timeout_ = 2s;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.url + " " + test.answer.body);
        {
            std::lock_guard lock(mutex);
            answer = test.answer;
        }
        checker_.version_url = test.url;
        // The address just set reaches the handlers through a new services() value.
        reinstall();
        // Puts a neutral text in the status line, so an outcome left from the case before cannot
        // pass for this one.
        window().set_status_text("就绪");
        window().show_about();
        window().check_update();
        // The event loop does not turn between the call and this line, so a handed-over outcome
        // cannot have replaced the text yet.
        EXPECT_EQ(window().get_update_check_text(), "正在检查更新...")
            << "the check runs off the UI thread";
        // Two ways to finish: the text changes, or the prompt opens. Waiting on the text alone
        // would miss a prompt that opened without changing it, and the checks below then tell the
        // two apart.
        ASSERT_TRUE(wait_for([&] {
            return window().get_update_check_text() != "正在检查更新..." ||
                   window().get_update_prompt_visible();
        }));
        EXPECT_EQ(window().get_update_check_text().toStdString(), test.told);
        EXPECT_TRUE(window().get_about_visible()) << "the About box stays open";
        if (test.told.empty()) {
            EXPECT_EQ(window().get_new_version(), "2.0.0");
            EXPECT_TRUE(window().get_update_prompt_visible());
        } else {
            // A failure or an equal version is told twice, in the About box and in the status
            // line; a newer version has the prompt instead.
            EXPECT_EQ(window().get_status_text().toStdString(), test.told);
            EXPECT_FALSE(window().get_update_prompt_visible());
        }
        window().close_about();
        window().show_about();
        EXPECT_TRUE(window().get_update_check_text().isEmpty()) << "cleared on opening";
        window().close_about();
    }
    {
        std::lock_guard lock(mutex);
        // Lets the stalled route return now instead of sitting out its 60 seconds.
        release = true;
    }
    released.notify_all();
}

// The check waits for the server on a thread of its own: the UI thread is free while the
// answer is held back, and the outcome is handed over to it.
TEST_F(SettingsHandlersTest, TheUpdateCheckWaitsForTheServerOffTheUiThread) {
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    bool release = false;
    LoopbackHttpServer site([&](httplib::Server& routes) {
        routes.Get(version_path, [&](const auto&, auto& response) {
            std::unique_lock lock(mutex);
            // Set before the wait, so the test can tell that the request has arrived and its
            // answer is being held.
            asked = true;
            changed.wait_for(lock, 60s, [&] { return release; });
            response.set_content("2.0.0", "text/plain");
        });
    });
    checker_.version_url = site.url(version_path);
    // Longer than the 15 seconds wait_for allows, so the request cannot time out while the test is
    // still waiting for a step.
    check_timeout_ = 30s;
    std::optional<std::thread::id> posted_from;
    // Wraps the real poster: it notes the calling thread, then passes the closure on, so the
    // outcome still reaches the window.
    app::SettingsServices recording = services();
    recording.post = [&posted_from, post = recording.post](std::function<void()> closure) {
        posted_from = std::this_thread::get_id();
        post(std::move(closure));
    };
    app::install_settings_handlers(window(), recording);

    window().show_about();
    window().check_update();
    // Once this holds, the server has the request and the check is truly under way. The loop is
    // turning on this thread meanwhile, which it could not do if the check blocked it.
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(mutex);
        return asked;
    }));
    EXPECT_EQ(window().get_update_check_text(), "正在检查更新...");
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // The closure runs while this waits. The thread id was written before the closure was posted,
    // so it is there to read once the prompt shows.
    ASSERT_TRUE(wait_for([&] { return window().get_update_prompt_visible(); }));
    EXPECT_EQ(window().get_new_version(), "2.0.0");
    ASSERT_TRUE(posted_from.has_value());
    EXPECT_NE(*posted_from, std::this_thread::get_id());
}

TEST_F(SettingsHandlersTest, UpdateNowOpensTheDownloadPageAndClosesThePromptEvenWhenItFails) {
    window().set_update_prompt_visible(true);
    window().update_now();
    // Compares the whole vector: one address, asked for once.
    EXPECT_EQ(opened_, std::vector<std::string>{checker_.download_url});
    EXPECT_TRUE(log_.contains("[INFO] 打开下载页面: " + checker_.download_url)) << log_.text();
    EXPECT_FALSE(window().get_update_prompt_visible());

    // Takes effect without installing the handlers again, because the opener looks at it when
    // called.
    browser_fails_ = true;
    window().set_update_prompt_visible(true);
    window().update_now();
    EXPECT_TRUE(log_.contains("[ERROR] 无法打开浏览器: 没有可用的浏览器")) << log_.text();
    EXPECT_FALSE(window().get_update_prompt_visible());
}

// Uses the real opener in place of the recording one. The address is refused for its scheme, and
// the refusal is logged like any other browser failure.
TEST_F(SettingsHandlersTest, TheSystemBrowserIsNeverHandedAnAddressThatIsNotWeb) {
    checker_.download_url = "file:///etc/passwd";
    auto with_system_browser = services();
    with_system_browser.open_url = app::open_in_system_browser;
    // Installed directly: reinstall() would bring the recording opener back.
    app::install_settings_handlers(window(), with_system_browser);
    window().set_update_prompt_visible(true);
    window().update_now();
    EXPECT_TRUE(
        log_.contains("[ERROR] 无法打开浏览器: 只能打开 http/https 地址: file:///etc/passwd"))
        << log_.text();
    EXPECT_FALSE(window().get_update_prompt_visible());
}

TEST_F(SettingsHandlersTest, RemindLaterOnlyClosesThePrompt) {
    // Puts the whole table into one string, such as "a=1;b=2". The inner ORDER BY fixes the row
    // order, so equal contents give equal strings before and after.
    auto stored = [this] {
        auto guard = database_->lock();
        SQLite::Statement rows(guard.connection(),
                               "SELECT group_concat(key || '=' || value, ';') FROM "
                               "(SELECT key, value FROM app_config ORDER BY key)");
        return rows.executeStep() ? rows.getColumn(0).getString() : std::string();
    };
    const std::string before = stored();
    window().set_new_version("2.0.0");
    window().set_update_prompt_visible(true);
    window().update_remind_later();
    EXPECT_FALSE(window().get_update_prompt_visible());
    EXPECT_TRUE(opened_.empty());
    // Comparing all rows catches a write under whatever key, such as a remembered version.
    EXPECT_EQ(stored(), before);
}

} // namespace
