/*
 * Runs the version check against small HTTP servers on the loopback address and compares its
 * result, error text and log. VersionSite serves one body and counts requests, and its checker()
 * points a VersionChecker at it; cases with a redirect, a stall, a cut reply or a proxy build
 * their own server. The last tests drive the startup check on its own thread, where PostedPrompts
 * collects the posted closures in place of a UI thread. They share the startup_check_enabled flag,
 * so each of them sets it before the check starts.
 */
#include "settings/http_client.h"
#include "settings/startup_update_check.h"
#include "settings/version_checker.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/scoped_environment.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr const char* version_path = "/zq_corvane/version.txt";

// Loopback requests never go through a proxy that the environment may name.
class VersionCheck : public ::testing::Test {
protected:
    ScopedEnvironment no_proxy_{"no_proxy", "127.0.0.1"};
};

// Serves one fixed version file and counts the requests.
struct VersionSite {
    // Both lambdas copy the body because the route outlives the constructor's argument. They also
    // keep the address of this object, so a site has to stay where it was built while it serves.
    explicit VersionSite(std::string body, int status = 200)
        : server([this, body = std::move(body), status](httplib::Server& routes) {
              routes.Get(version_path, [this, body, status](const auto&, auto& response) {
                  ++requests;
                  response.status = status;
                  response.set_content(body, "text/plain");
              });
          }) {}

    VersionChecker checker() const {
        VersionChecker checker;
        checker.version_url = server.url(version_path);
        return checker;
    }

    // Atomic because the server's handler raises it on another thread. It is declared before the
    // server, so it still exists while the server is being destroyed.
    std::atomic<int> requests{0};
    LoopbackHttpServer server;
};

} // namespace

TEST_F(VersionCheck, OffersOnlyADifferentShortVersionLineAndTellsAnInvalidReplyApart) {
    // An empty failure means the check must succeed, and offered then tells whether it names a
    // version. With a failure text, offered is not looked at.
    struct Case {
        std::string body;
        std::optional<std::string> offered;
        std::string failure; // the error text when the check counts as failed
        std::string logged;
    };
    // The local version is 1.0.0. An older 0.9.0 is offered as well, because the rule is a
    // difference, not a higher number. White space at the ends is cut off, 32 characters pass and
    // 33 do not, and a body of 70 * 1024 = 71680 bytes breaks the limit of 65536.
    const std::vector<Case> cases{
        {"1.0.0\n", std::nullopt, "", "版本一致，无需更新"},
        {" \r\n 2.0.0 \n", "2.0.0", "", "本地版本: 1.0.0, 远程版本: 2.0.0"},
        {"0.9.0", "0.9.0", "", "远程版本: 0.9.0"},
        {"v2.1.0-beta", "v2.1.0-beta", "", "远程版本: v2.1.0-beta"},
        {"", std::nullopt, "版本文件为空", "远程版本为空"},
        {" \n\t ", std::nullopt, "版本文件为空", "远程版本为空"},
        {"<!DOCTYPE html><html><body>请登录</body></html>", std::nullopt, "版本文件格式无效",
         "远程版本格式无效"},
        {"2.0.0\n3.0.0", std::nullopt, "版本文件格式无效", "远程版本格式无效"},
        {"2.0.0 beta", std::nullopt, "版本文件格式无效", "远程版本格式无效"},
        {std::string(33, '1'), std::nullopt, "版本文件格式无效", "远程版本格式无效"},
        {std::string(32, '1'), std::string(32, '1'), "", "远程版本: "},
        {std::string(70 * 1024, '1'), std::nullopt, "响应超过 64 KiB，不是版本文件",
         "读取版本响应失败: "},
    };
    for (const auto& test : cases) {
        VersionSite site(test.body);
        LogCapture log;
        const auto outcome = version_checker::check_for_update(site.checker());
        if (test.failure.empty()) {
            ASSERT_TRUE(outcome.has_value()) << test.body;
            EXPECT_EQ(*outcome, test.offered) << test.body;
        } else {
            ASSERT_FALSE(outcome.has_value()) << test.body;
            EXPECT_EQ(outcome.error().message(), test.failure);
        }
        EXPECT_TRUE(log.contains("[INFO] 正在检查版本更新: " + site.server.url(version_path)));
        EXPECT_TRUE(log.contains(test.logged)) << log.text();
        EXPECT_FALSE(log.contains("<html>")) << "a page body must not reach the log";
    }
}

TEST_F(VersionCheck, AFailedRequestIsAnErrorNamingWhy) {
    VersionSite missing("not here", 404);
    LogCapture log;
    auto outcome = version_checker::check_for_update(missing.checker());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message(), http_client::address_of(missing.checker().version_url) +
                                             " 返回 HTTP 404，该地址不存在，请检查地址");
    EXPECT_TRUE(log.contains("版本检查请求失败: 服务器返回 HTTP 404")) << log.text();

    VersionChecker nobody;
    nobody.version_url = "http://127.0.0.1:1/zq_corvane/version.txt";
    outcome = version_checker::check_for_update(nobody);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(
        outcome.error().message(),
        "无法连接 http://127.0.0.1:1（连接被拒绝或无法到达），请确认服务已启动、地址和端口无误");
    EXPECT_TRUE(log.contains("版本检查请求失败: ")) << log.text();

    LoopbackHttpServer broken_off([](httplib::Server& routes) {
        routes.Get(version_path, [](const auto&, auto& response) {
            // Three of the promised 100 bytes arrive. They look like a version by themselves, so
            // the check must go by the broken transfer and not by the text.
            response.set_content_provider(100, "text/plain", [](size_t, size_t, auto& sink) {
                sink.write("2.0", 3);
                return false; // the connection closes before the promised length
            });
        });
    });
    VersionChecker cut;
    cut.version_url = broken_off.url(version_path);
    outcome = version_checker::check_for_update(cut);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message(), "读取响应失败，连接中断");
    EXPECT_TRUE(log.contains("读取版本响应失败: ")) << log.text();
}

TEST_F(VersionCheck, NoVersionAddressMeansNothingToCheck) {
    VersionChecker unset;
    unset.version_url.clear();
    EXPECT_EQ(version_checker::check_for_update(unset).value(), std::nullopt);
}

// A redirect may lead only to an https address: a plain-http hop could be answered by anyone
// on the way.
TEST_F(VersionCheck, ARedirectToPlainHttpIsNotFollowed) {
    // Were the redirect followed, 9.9.9 would be offered; the zero request count also shows that
    // the second hop was not even asked.
    VersionSite target("9.9.9");
    LoopbackHttpServer redirecting([&](httplib::Server& routes) {
        routes.Get(version_path, [&](const auto&, auto& response) {
            response.set_redirect(target.server.url(version_path));
        });
    });
    VersionChecker checker;
    checker.version_url = redirecting.url(version_path);
    const auto outcome = version_checker::check_for_update(checker);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message(),
              http_client::address_of(checker.version_url) + " 的重定向不被接受");
    EXPECT_EQ(target.requests, 0);
}

TEST_F(VersionCheck, AStalledServerIsGivenUpAfterFiveSeconds) {
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    LoopbackHttpServer stalled([&](httplib::Server& routes) {
        routes.Get(version_path, [&](const auto&, auto& response) {
            std::unique_lock lock(mutex);
            // The 60 seconds are a way out for the handler if the test ends without a signal; they
            // also lie far beyond the client's five.
            released.wait_for(lock, 60s, [&] { return done; });
            response.set_content("2.0.0", "text/plain");
        });
    });
    VersionChecker checker;
    checker.version_url = stalled.url(version_path);

    LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = version_checker::check_for_update(checker);
    const auto waited = std::chrono::steady_clock::now() - started;
    {
        // Released before the assertions: a failing ASSERT_FALSE returns at once and would leave
        // the handler waiting out its minute.
        std::lock_guard lock(mutex);
        done = true;
    }
    released.notify_all();

    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message(), "请求 " + http_client::address_of(checker.version_url) +
                                             " 超时（5000 毫秒内没有应答）");
    EXPECT_TRUE(log.contains("版本检查请求失败: ")) << log.text();
    // The lower bound leaves half a second of tolerance below the 5000 ms limit. The upper bound
    // is half the handler's wait, so the check must have ended by its own limit.
    EXPECT_GE(waited, 4500ms);
    EXPECT_LT(waited, 30s);
}

TEST_F(VersionCheck, HonoursTheProxyVariables) {
    std::vector<std::string> seen;
    LoopbackHttpServer proxy([&](httplib::Server& routes) {
        // A proxy is sent the full address as the request target, so the route has to match
        // anything and the host shows up in the path.
        routes.Get(".*", [&](const httplib::Request& request, auto& response) {
            seen.push_back(request.path);
            response.set_content("3.0.0\n", "text/plain");
        });
    });
    ScopedEnvironment through_proxy("http_proxy", proxy.url(""));
    ScopedEnvironment no_exceptions("no_proxy", std::nullopt);
    ScopedEnvironment no_exceptions_upper("NO_PROXY", std::nullopt);

    VersionChecker checker;
    // Names under .invalid do not resolve, so 3.0.0 can come back through the proxy alone.
    checker.version_url = "http://updates.velmora.invalid/zq_corvane/version.txt";
    EXPECT_EQ(version_checker::check_for_update(checker).value(), "3.0.0");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("updates.velmora.invalid"), std::string::npos) << seen[0];
}

namespace {

struct PostedPrompts {
    std::vector<std::function<void()>> closures;
    std::vector<std::string> shown;

    // The callbacks hold a pointer to this object, so it must outlive the returned check. The wait
    // is set to zero; a test that needs a pause raises it afterwards.
    app::StartupUpdateCheck check_against(const VersionSite& site) {
        app::StartupUpdateCheck check;
        check.post = [this](std::function<void()> closure) {
            closures.push_back(std::move(closure));
        };
        check.show_update_prompt = [this](const std::string& version) { shown.push_back(version); };
        check.wait = 0ms;
        check.checker = site.checker();
        return check;
    }
};

void run_on_own_thread(const app::StartupUpdateCheck& check) {
    // The join orders the check's writes to closures before the test reads them, which is why no
    // lock is needed.
    std::thread([&] { app::run_startup_update_check(check); }).join();
}

} // namespace

TEST_F(VersionCheck, StartupCheckPostsThePromptForANewVersion) {
    VersionSite site("2.0.0\n");
    PostedPrompts prompts;
    app::startup_check_enabled() = true;
    LogCapture log;
    run_on_own_thread(prompts.check_against(site));

    EXPECT_TRUE(log.contains("[INFO] [版本] 启动时检查更新, url=" + site.server.url(version_path)));
    EXPECT_TRUE(log.contains("[INFO] [版本] 发现新版本 v2.0.0，显示对话框")) << log.text();
    ASSERT_EQ(prompts.closures.size(), 1u);
    EXPECT_TRUE(prompts.shown.empty()) << "the prompt opens only when the UI thread runs it";
    prompts.closures[0]();
    EXPECT_EQ(prompts.shown, std::vector<std::string>{"2.0.0"});
}

TEST_F(VersionCheck, StartupCheckStaysQuietWithoutANewVersion) {
    VersionSite same("1.0.0");
    PostedPrompts prompts;
    app::startup_check_enabled() = true;
    run_on_own_thread(prompts.check_against(same));
    // One request proves that the check ran and found nothing new; without this a skipped check
    // would pass as well.
    EXPECT_EQ(same.requests, 1);
    EXPECT_TRUE(prompts.closures.empty());
}

TEST_F(VersionCheck, StartupCheckOnlyLogsAFailedCheck) {
    VersionSite missing("gone", 503);
    PostedPrompts prompts;
    app::startup_check_enabled() = true;
    LogCapture log;
    run_on_own_thread(prompts.check_against(missing));
    EXPECT_TRUE(log.contains("[INFO] [版本] 检查失败（静默忽略）: ")) << log.text();
    EXPECT_TRUE(log.contains("服务器返回 HTTP 503")) << log.text();
    EXPECT_FALSE(log.contains("[ERROR]")) << log.text();
    EXPECT_TRUE(prompts.closures.empty());
}

TEST_F(VersionCheck, StartupCheckSwitchedOffDuringTheWaitIsSkipped) {
    VersionSite site("2.0.0");
    PostedPrompts prompts;
    app::startup_check_enabled() = true;
    auto check = prompts.check_against(site);
    // Longer than this thread takes to switch the check off on a busy machine.
    check.wait = 2s;
    LogCapture log;
    std::thread checking([&] { app::run_startup_update_check(check); });
    app::startup_check_enabled() = false; // the About box, while the check still waits
    checking.join();
    // Set back after the join. Earlier, the waiting check could read the flag as on again and send
    // its request.
    app::startup_check_enabled() = true;

    EXPECT_TRUE(log.contains("[INFO] [版本] 更新检查已禁用，跳过")) << log.text();
    EXPECT_FALSE(log.contains("启动时检查更新"));
    EXPECT_EQ(site.requests, 0);
    EXPECT_TRUE(prompts.closures.empty());
}
