/*
 * Drives the Chrome host commands against a real browser on a loopback debug port, with a fake
 * chat site in place of the real ones. The commands receive handles into the fixture's
 * WebviewState, so a test sees their effect in the shared bridge and port as well as in the reply.
 * A successful ensure must come before a login check or a login tab, since both refuse while the
 * bridge is empty. Tests on a launched browser follow it through its profile folder and port,
 * while those on an attached one check that it outlives the release.
 */
#include "automation/host_commands.h"
#include "console/webview_state.h"
#include "support/chrome_setup.h"
#include "support/chromium.h"
#include "support/fake_chat_site.h"
#include "support/log_capture.h"
#include "support/loopback_port.h"
#include "support/page_targets.h"
#include "support/root_only.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

using namespace std::chrono_literals;
using Json = nlohmann::json;
using namespace host_commands;

namespace {

class ChromeCommands : public ::testing::Test {
protected:
    // The first address is the one 豆包 opens: OpenLoginLeavesItsTabOpen expects login-button for
    // that name.
    ChromeCommandSetup setup_for(std::uint16_t port) {
        return headless_chrome_setup(port, {site.url("login-button"), site.url("low-input")});
    }

    // The commands write through these handles, which is why tests can read the outcome from
    // state. Both outer pointers are dereferenced here, so this must not be called after
    // state.chrome_bridge.reset().
    ChromeHandles handles() { return {*state.chrome_bridge, *state.chrome_port}; }

    // EXPECT is used because gtest's ASSERT macros need a function returning void. Refusals such
    // as a taken port also pass here, as they are ok results whose JSON carries an error field.
    static Json reply(const CommandResult& result) {
        EXPECT_TRUE(result.ok()) << result;
        return Json::parse(result.json_text());
    }

    std::filesystem::path profile() const { return data_home / "velmora" / "chrome_profile"; }

    // The order of these members matters: xdg reads data_home's path while it is built, and
    // destruction runs in reverse, so state lets go of its browser before the site and the
    // profile's folder disappear.
    TempDir data_home;
    ScopedEnvironment xdg{"XDG_DATA_HOME", data_home.path().string()};
    FakeChatSite site;
    WebviewState state;
};

} // namespace

TEST_F(ChromeCommands, EnsureLaunchesIntoAPrivateProfileAndReleasingTheStateClosesIt) {
    const auto port = free_loopback_port();
    const auto setup = setup_for(port);
    LogCapture log;
    const Json expected = {{"port", port}, {"status", "launched"}};
    EXPECT_EQ(reply(regression_ensure_chrome(handles(), setup)), expected);
    EXPECT_EQ(*state.chrome_port, port);
    struct stat info {};
    // lstat does not follow links, so a symlink to a directory would fail the S_ISDIR check below.
    ASSERT_EQ(::lstat(profile().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type bits and leaves the permissions: full access for the owner,
    // none for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(log.contains("[regression] Chrome CDP 已启动, port=" + std::to_string(port)));

    // A Chrome that the program launched is closed and launched anew.
    EXPECT_EQ(reply(regression_ensure_chrome(handles(), setup)), expected);
    EXPECT_TRUE(log.contains("[ChromeBridge] 关闭 Chrome"));
    EXPECT_TRUE(loopback_port_answers(port));

    state.chrome_bridge.reset();
    // There is no retry here, so the reset has to have closed the browser by the time it returns.
    EXPECT_FALSE(loopback_port_answers(port));
}

TEST_F(ChromeCommands, EnsureAttachesToARunningChromeAndCloseOnlyLetsGo) {
    ChromiumFixture chromium;
    const auto setup = setup_for(chromium.port());
    LogCapture log;
    EXPECT_EQ(reply(regression_ensure_chrome(handles(), setup)),
              (Json{{"port", chromium.port()}, {"status", "connected"}}));
    EXPECT_TRUE(
        log.contains("[regression] 复用已有 Chrome, port=" + std::to_string(chromium.port())));
    // Attaching must not create a profile folder; that belongs to launching alone.
    EXPECT_FALSE(std::filesystem::exists(profile()));

    // The second round closes with no bridge left and must give the same empty result, so closing
    // can be repeated.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(regression_close_chrome(handles()), CommandResult::empty());
        EXPECT_EQ(*state.chrome_port, 0);
        EXPECT_FALSE(*state.chrome_bridge);
    }
    EXPECT_TRUE(chromium.running());
}

TEST_F(ChromeCommands, EnsureLeavesAnotherProgramOnThePortAlone) {
    LoopbackPort other;
    other.listen(8);
    const auto setup = setup_for(other.port());
    const auto p = std::to_string(other.port());
    // The refusal arrives as an ok result with status "error" and port 0, not as a failed command.
    EXPECT_EQ(
        reply(regression_ensure_chrome(handles(), setup)),
        (Json{{"error",
               "端口 " + p + " 已被其他程序占用（不是 Chrome 调试端口），请关闭占用它的程序后重试"},
              {"port", 0},
              {"status", "error"}}));
    EXPECT_TRUE(loopback_port_answers(other.port()));
    EXPECT_FALSE(std::filesystem::exists(profile())) << "nothing was launched";
    EXPECT_FALSE(*state.chrome_bridge);
}

TEST_F(ChromeCommands, UnsafeProfileFoldersAreRefused) {
    TempDir elsewhere;
    const auto make_symlink = [&] {
        // Only the parent is created, because the link itself has to take the profile's name.
        std::filesystem::create_directories(profile().parent_path());
        std::filesystem::create_directory_symlink(elsewhere.path(), profile());
    };
    const auto make_foreign = [&] {
        const std::string refused = root_needed("handing the profile folder to another user");
        ASSERT_TRUE(refused.empty()) << refused;
        std::filesystem::create_directories(profile());
        ASSERT_EQ(::chown(profile().c_str(), 65534, 65534), 0) << std::strerror(errno);
    };
    // Each lambda has its own type, so both are wrapped in std::function to share one list.
    for (const auto& make :
         {std::function<void()>(make_symlink), std::function<void()>(make_foreign)}) {
        // Clears the previous round's profile; remove_all deletes a symlink itself and leaves the
        // folder it points to.
        std::filesystem::remove_all(data_home / "velmora");
        make();
        const auto port = free_loopback_port();
        EXPECT_EQ(reply(regression_ensure_chrome(handles(), setup_for(port))),
                  (Json{{"error", "Chrome 配置目录不安全: " + profile().string() +
                                      "，请删除它或改为当前用户所有后重试"},
                        {"port", 0},
                        {"status", "error"}}));
        EXPECT_FALSE(loopback_port_answers(port));
    }
}

TEST_F(ChromeCommands, LoginCheckReadsThePageAndClosesItsTab) {
    EXPECT_EQ(
        reply(regression_check_login_cdp(Json{{"ai_client", "豆包"}}, handles(), setup_for(1))),
        (Json{{"error", "Chrome未启动，请先调用 regression_ensure_chrome"}, {"logged_in", false}}));

    ChromiumFixture chromium;
    auto setup = setup_for(chromium.port());
    reply(regression_ensure_chrome(handles(), setup));
    // This reference lasts only while the bridge stays in place, so no ensure or close may follow
    // in this test.
    ChromeBridge& bridge = **state.chrome_bridge;
    const int pages = page_targets(bridge);
    struct Case {
        std::string page;
        std::string client;
        bool logged_in;
    } cases[] = {
        {"login-button", "豆包", false}, // a login button beside the input
        {"low-input", "doubao-pro", true},
        {"new-chat", "DeepSeek", true},
        {"plain", "", false},
    };
    LogCapture log;
    for (const auto& c : cases) {
        // The page under test stands for whichever site the name resolves to.
        setup.sites = {site.url(c.page), site.url(c.page)};
        EXPECT_EQ(
            reply(regression_check_login_cdp(Json{{"ai_client", c.client}}, handles(), setup)),
            (Json{{"ai_client", c.client}, {"logged_in", c.logged_in}}))
            << c.page;
        // Back at the count taken before the loop, so the tab opened for the check is gone.
        EXPECT_EQ(settled_page_targets(bridge, pages), pages) << c.page;
    }
    EXPECT_TRUE(log.contains("[ai_cdp] 检测 豆包 登录状态，导航到 " + site.url("login-button")));
    EXPECT_TRUE(log.contains("[ai_cdp] 豆包 登录状态: 未登录"));
    EXPECT_TRUE(log.contains("[ai_cdp] DeepSeek 登录状态: 已登录"));

    // The port is held but never listens, so a connection to it is refused.
    LoopbackPort closed;
    setup.sites.deepseek = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
    // The name "x" matches no known client and ends up at the deepseek address, the only one
    // pointing to the closed port.
    EXPECT_EQ(reply(regression_check_login_cdp(Json{{"ai_client", "x"}}, handles(), setup)),
              (Json{{"error", "导航: net::ERR_CONNECTION_REFUSED"}, {"logged_in", false}}));
    EXPECT_EQ(settled_page_targets(bridge, pages), pages);
}

TEST_F(ChromeCommands, OpenLoginLeavesItsTabOpen) {
    // Without a bridge this command fails outright, whereas the login check answers with an error
    // inside an ok result.
    EXPECT_EQ(regression_open_login_cdp(Json{{"ai_client", "豆包"}}, handles(), setup_for(1)),
              CommandResult::failure("Chrome未启动，请先启动Chrome后重试"));

    ChromiumFixture chromium;
    const auto setup = setup_for(chromium.port());
    reply(regression_ensure_chrome(handles(), setup));
    LogCapture log;
    EXPECT_EQ(reply(regression_open_login_cdp(Json{{"ai_client", "豆包"}}, handles(), setup)),
              (Json{{"message", "请在Chrome中完成登录后继续"}, {"opened", true}}));
    EXPECT_TRUE(log.contains("[ai_cdp] 打开 豆包 登录页: " + site.url("login-button")));
    // The page loads on its own after the reply: look until it shows.
    int login_tabs = 0;
    // Looks up to 100 times, 50 ms apart, so about five seconds of waiting at most, and stops at
    // the first sighting.
    for (int tries = 0; login_tabs == 0 && tries < 100; ++tries) {
        std::this_thread::sleep_for(50ms);
        auto targets = (*state.chrome_bridge)->with_browser([](devtools::Browser& browser) {
            return browser.call("Target.getTargets");
        });
        for (const auto& target : targets.value().at("targetInfos")) {
            // The comparison adds 1 for each tab at exactly this address, so a second login tab in
            // the same listing would make the count 2 and fail the test.
            login_tabs += target.at("url") == site.url("login-button");
        }
    }
    EXPECT_EQ(login_tabs, 1);
}
