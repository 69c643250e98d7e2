#include "channel_fixture.h"

#include "console/host_routes.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>

namespace {

class HostRoutes : public ChannelFixture {};

} // namespace

TEST_F(HostRoutes, ProgramRoutesTakeEveryHostCommandBeforeTheMainTable) {
    const auto routes = webview::default_routes();
    for (const char* name :
         {"open_external_window", "open_url_in_webview", "open_client_popup",
          "regression_ensure_chrome", "regression_check_login_cdp", "regression_open_login_cdp",
          "regression_close_chrome", "regression_detect", "develop_find_inspiration",
          "develop_write_article", "develop_remove_ai", "develop_auto_fix"}) {
        EXPECT_TRUE(routes.host.contains(name)) << name;
        EXPECT_FALSE(routes.commands.contains(name)) << name;
    }
}

TEST_F(HostRoutes, BrowserCommandsHandWebAddressesToTheOpener) {
    send(1, "open_external_window", {{"url", "https://example.com/a"}});
    send(2, "open_url_in_webview", {{"url", "http://example.com/b"}});
    send(3, "open_client_popup", {{"url", ""}});
    send(4, "open_client_popup", {{"url", "file:///etc/passwd"}});
    EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.com/a", "http://example.com/b"}));
    EXPECT_EQ(view_->scripts(),
              (std::vector<std::string>{success_script(1, "{}"), success_script(2, "{}"),
                                        success_script(3, "{}"), success_script(4, "{}")}));
}

TEST_F(HostRoutes, ChromeCommandsWithoutChromeAnswerAsTheyShould) {
    send(1, "regression_check_login_cdp", {{"ai_client", "豆包"}});
    send(2, "regression_open_login_cdp", {{"ai_client", "豆包"}});
    send(3, "regression_close_chrome", nullptr);
    send(4, "regression_close_chrome", nullptr);
    // They run on workers, one after the other, and answer in the order sent.
    EXPECT_EQ(
        scripts_after(4),
        (std::vector<std::string>{
            success_script(
                1,
                R"({"error":"Chrome未启动，请先调用 regression_ensure_chrome","logged_in":false})"),
            failure_script(2, "Chrome未启动，请先启动Chrome后重试"), success_script(3, "{}"),
            success_script(4, "{}")}));
    EXPECT_EQ(*context_.chrome_port, 0);
}

TEST(Workers, ClosingWaitsForRunningWorkersButNotPastItsLimit) {
    using namespace std::chrono_literals;
    std::promise<void> release;
    auto released = release.get_future().share();
    ASSERT_FALSE(webview::start_worker([released] { released.wait(); }));
    EXPECT_FALSE(webview::wait_for_workers(50ms)) << "a running worker was not waited for";
    release.set_value();
    EXPECT_TRUE(webview::wait_for_workers(10s));
}
