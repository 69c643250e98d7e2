#include "server/ssh_manager.h"
#include "storage/repositories.h"
#include "support/testbed.h"
#include "web_page_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using nlohmann::json;

namespace {

// The protection page's connection mark over the real program, while the connection changes
// elsewhere (a connect on the compare window's worker, a disconnect there).
class OpsConnectionMarkLive : public WebPageTest {
protected:
    OpsConnectionMarkLive() : WebPageTest(page_helpers(20000), 60000) {}

    void SetUp() override {
        WebPageTest::SetUp();
        // The test bed's profile, saved as the page saves it; not connected.
        const json profiles = json::array({{{"id", "bed"},
                                            {"name", "测试床"},
                                            {"host", bed_["SSH_HOST"]},
                                            {"port", bed_["SSH_PORT"]},
                                            {"user", bed_["SSH_USER"]}}});
        {
            auto guard = page().webview_state().db->lock();
            ASSERT_TRUE(
                db::repositories::set_config(guard.connection(), "ssh_profiles", profiles.dump()));
        }
        ASSERT_TRUE(page().open_ops());
        eval_ok("await opsReady; return null;");
    }

    Testbed bed_;
};

} // namespace

TEST_F(OpsConnectionMarkLive, TheShownPageFollowsAConnectAndADisconnectMadeElsewhere) {
    EXPECT_EQ(eval_ok("return [text('.ssh-pill'), text('.ssh-state')];"),
              json::parse(R"(["测试床 ▼", "未连接"])"));

    // A connect on a worker thread, as the compare window makes it.
    const auto ssh = page().state().ssh;
    ASSERT_TRUE(ssh->set_config(bed_.password_login()));
    Result<ServerInfo> connected = fail(AppError::ssh("not run"));
    std::atomic<bool> done{false};
    std::thread worker([&] {
        connected = ssh->connect();
        done = true;
    });
    EXPECT_TRUE(WebConsoleHarness::wait_until([&] { return done.load(); }, 30000));
    worker.join();
    ASSERT_TRUE(connected) << connected.error().to_string();
    EXPECT_EQ(
        eval_ok("await until(() => text('.ssh-state') === '已连接'); return text('.ssh-state');"),
        "已连接");

    ssh->disconnect();
    EXPECT_EQ(
        eval_ok("await until(() => text('.ssh-state') === '未连接'); return text('.ssh-state');"),
        "未连接");
}
