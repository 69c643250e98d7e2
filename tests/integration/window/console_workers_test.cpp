// The web console's slow commands against the real event loop and the test bed: while one
// waits on the server or reads a whole site, the UI thread keeps turning and answers other
// commands.
#include "support/generated_site.h"
#include "support/heartbeat.h"
#include "support/main_window_fixture.h"
#include "support/stub_tools.h"
#include "support/temp_dir.h"
#include "support/testbed.h"
#include "unit/console/fake_console_view.h"

#include "app/ui_handover.h"
#include "console/command_table.h"
#include "console/ipc_channel.h"
#include "server/guard_config.h"
#include "server/ssh_manager.h"
#include "storage/db_manager.h"

#include <QTest>
#include <QTimer>
#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The view, with the time each reply reached it.
class TimedView : public FakeConsoleView {
public:
    void evaluate(std::string script, std::optional<std::uint64_t> wanted,
                  std::function<void(webview::EvalOutcome)> done) override {
        arrivals_.push_back(Clock::now());
        FakeConsoleView::evaluate(std::move(script), wanted, std::move(done));
    }

    // When the reply to request `id` arrived.
    std::optional<Clock::time_point> answered(std::uint64_t id) const {
        const auto found = find(id);
        return found ? std::optional(arrivals_[*found]) : std::nullopt;
    }
    // The reply's script, "" before it arrived.
    std::string reply(std::uint64_t id) const {
        const auto found = find(id);
        return found ? evaluations[*found].script : std::string();
    }

private:
    std::optional<std::size_t> find(std::uint64_t id) const {
        const std::string head = fmt::format("__hostResponse({}, ", id);
        for (std::size_t index = 0; index < evaluations.size(); ++index) {
            if (evaluations[index].script.starts_with(head)) {
                return index;
            }
        }
        return std::nullopt;
    }

    std::vector<Clock::time_point> arrivals_;
};

// The message handler of the program, with its routes and its poster, over a timed view.
class ConsoleWorkers : public UiPlatformFixture {
protected:
    void SetUp() override {
        auto database = db::DbManager::open(folder_ / "seo_analysis.db");
        ASSERT_TRUE(database) << database.error().to_string();
        context_.webview = std::make_shared<std::shared_ptr<webview::ConsoleView>>(view_);
        context_.chrome_bridge = std::make_shared<std::unique_ptr<ChromeBridge>>();
        context_.chrome_port = std::make_shared<std::uint16_t>(0);
        context_.database = *database;
        context_.ssh_manager = ssh_;
        context_.guard_config_1 = std::make_shared<GuardConfig>();
        context_.guard_config_2 = std::make_shared<GuardConfig>();
        context_.server_info = std::make_shared<std::optional<ServerInfo>>();
        context_.routes = std::make_shared<const webview::CommandRoutes>(webview::default_routes());
        context_.post = app::ui_poster();
    }

    void send(std::uint64_t id, std::string_view cmd, const json& args = json::object()) {
        webview::handle_ipc(context_, json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    }

    // Waits, turning the event loop, until request `id` is answered.
    bool wait_for(std::uint64_t id, std::chrono::milliseconds limit = 60s) {
        return QTest::qWaitFor([&] { return view_->answered(id).has_value(); },
                               static_cast<int>(limit.count()));
    }

    bool succeeded(std::uint64_t id) const {
        return view_->reply(id).starts_with(fmt::format("__hostResponse({}, null, ", id));
    }

    // Connects through the page's command, as request 1.
    void connect() {
        send(1, "ops_ssh_connect", bed_.connect_args());
        ASSERT_TRUE(wait_for(1));
        ASSERT_TRUE(succeeded(1)) << view_->reply(1);
    }

    Testbed bed_;
    StubTools stubs_{bed_};
    TempDir folder_;
    std::shared_ptr<SshManager> ssh_ = std::make_shared<SshManager>(SshConfig{}, folder_.path());
    std::shared_ptr<TimedView> view_ = std::make_shared<TimedView>();
    webview::IpcContext context_;
};

} // namespace

TEST_F(ConsoleWorkers, AServerCommandHoldingItsSessionLeavesTheUiThreadTurning) {
    connect();
    stubs_.hold("ufw");
    const auto release = stubs_.release_after("ufw", 3s);
    const WindowTiming timing;
    QTest::qWait(200);

    const auto sent = Clock::now();
    send(2, "ops_firewall_detect");
    // A command that needs no server, sent while the detection waits on the held ufw.
    QTimer::singleShot(300, [this] { send(3, "ops_ssh_status"); });
    ASSERT_TRUE(wait_for(2));

    ASSERT_TRUE(succeeded(2)) << view_->reply(2);
    const Clock::time_point held_until = *view_->answered(2);
    EXPECT_GE(held_until - sent, 2500ms) << "the detection did not wait for the held ufw";
    ASSERT_TRUE(view_->answered(3)) << "the status was not answered";
    EXPECT_LT(*view_->answered(3), held_until);
    EXPECT_TRUE(succeeded(3)) << view_->reply(3);
    EXPECT_TRUE(timing.kept_turning(sent, held_until));
}

TEST_F(ConsoleWorkers, ASiteAnalysisOfAThousandPagesLeavesTheUiThreadTurning) {
    const auto site = folder_ / "site";
    write_generated_site(site, 1000);
    const WindowTiming timing;
    QTest::qWait(200);

    const auto sent = Clock::now();
    send(1, "start_analysis", {{"inputDir", site.string()}, {"siteUrl", "https://example.com"}});
    // A command that reads the database, sent while the pages are read.
    send(2, "get_task_list");
    ASSERT_TRUE(wait_for(1, 300s));

    ASSERT_TRUE(succeeded(1)) << view_->reply(1).substr(0, 300);
    EXPECT_NE(view_->reply(1).find(R"(\"page_count\":1000)"), std::string::npos);
    const Clock::time_point analysed_at = *view_->answered(1);
    ASSERT_TRUE(view_->answered(2)) << "the task list was not answered";
    EXPECT_LT(*view_->answered(2), analysed_at);
    EXPECT_TRUE(succeeded(2)) << view_->reply(2);
    EXPECT_TRUE(timing.kept_turning(sent, analysed_at))
        << "; the analysis took " << Heartbeat::milliseconds(analysed_at - sent) << " ms";
}
