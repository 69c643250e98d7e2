// The pages' database commands through the page-message handler: the UI thread (here, the
// test) never waits for the database, and the answers keep the order the page asked in.
#include "channel_fixture.h"

#include "server/guard_config.h"
#include "server/ops_commands.h"
#include "server/ssh_manager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mutex>
#include <numeric>
#include <thread>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class DatabaseCommands : public ChannelFixture {
protected:
    void SetUp() override {
        ChannelFixture::SetUp();
        context_.ssh_manager = std::make_shared<SshManager>(SshConfig{}, folder_.path());
        context_.guard_config_1 = std::make_shared<GuardConfig>();
        context_.guard_config_2 = std::make_shared<GuardConfig>();
        context_.server_info = std::make_shared<std::optional<ServerInfo>>();
    }

    // The reply of request `id` among the scripts, parsed; a failure or no reply fails.
    static json reply(const std::vector<std::string>& scripts, std::uint64_t id) {
        const std::string head = fmt::format("__hostResponse({}, ", id);
        for (const std::string& script : scripts) {
            if (script.starts_with(head)) {
                return reply_of(result_of(id, script));
            }
        }
        ADD_FAILURE() << "no reply to request " << id;
        return {};
    }

    // The request ids in the order their replies reached the view.
    std::vector<std::uint64_t> reply_order(const std::vector<std::string>& scripts) {
        std::vector<std::uint64_t> ids;
        for (const std::string& script : scripts) {
            ids.push_back(std::stoull(script.substr(std::string("__hostResponse(").size())));
        }
        return ids;
    }
};

// Another user holds the database, for three seconds at most, while the page's commands are
// handled: each handling returns at once, and every command is answered once the database is
// free again.
TEST_F(DatabaseCommands, NoCommandOfThePagesWaitsForTheDatabaseOnTheUiThread) {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    std::thread holder([&] {
        auto guard = database_->lock();
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait_for(lock, 3s, [&] { return release; });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }

    std::vector<std::string> names;
    for (const auto& [name, handler] : context_.routes->commands) {
        // The article page's server is the process's own; that command has no database.
        if (name != "save_local_page") {
            names.push_back(name);
        }
    }
    for (const std::string_view name : ops_commands::command_names()) {
        if (!ops_commands::works_on_server(name)) {
            names.emplace_back(name);
        }
    }
    std::uint64_t id = 0;
    for (const std::string& name : names) {
        const auto began = std::chrono::steady_clock::now();
        send(++id, name, json::object());
        EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << name << " waited";
    }
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    holder.join();

    EXPECT_EQ(scripts_after(names.size()).size(), names.size());
}

// Sent one after the other without waiting for an answer, each read sees every write sent
// before it, and the answers come in the order the commands were sent.
TEST_F(DatabaseCommands, AReadSentRightAfterAWriteSeesIt) {
    std::uint64_t id = 0;
    for (int round = 1; round <= 10; ++round) {
        send(++id, "content_save", {{"title", fmt::format("文章{}", round)}, {"content", "正文"}});
        send(++id, "content_list", json::object());
    }
    send(++id, "create_opt_task", {{"name", "站点优化"}, {"site_url", "https://a.test"}});
    send(++id, "list_opt_tasks", {{"status", "all"}, {"page", 1}, {"page_size", 10}});
    send(++id, "content_delete", {{"id", 1}});
    send(++id, "content_list", json::object());

    const auto scripts = scripts_after(id);
    ASSERT_EQ(scripts.size(), id);
    std::vector<std::uint64_t> sent(id);
    std::iota(sent.begin(), sent.end(), 1);
    EXPECT_EQ(reply_order(scripts), sent);
    for (int round = 1; round <= 10; ++round) {
        EXPECT_EQ(reply(scripts, 2 * round).size(), static_cast<std::size_t>(round)) << round;
    }
    const json tasks = reply(scripts, 22);
    EXPECT_EQ(tasks["total"], 1) << tasks;
    EXPECT_EQ(reply(scripts, 24).size(), 9u);
}

// The protection page's saved connections the same way, on a worker of their own.
TEST_F(DatabaseCommands, SavedConnectionsAreReadAfterTheSaveSentBeforeThem) {
    send(1, "ops_ssh_save_profiles",
         json::array({{{"name", "主站"}, {"host", "203.0.113.7"}, {"port", "22"}}}));
    send(2, "ops_ssh_load_profiles", json::object());
    const auto scripts = scripts_after(2);
    ASSERT_EQ(reply_order(scripts), (std::vector<std::uint64_t>{1, 2}));
    const json loaded = reply(scripts, 2);
    ASSERT_EQ(loaded["profiles"].size(), 1u) << loaded;
    EXPECT_EQ(loaded["profiles"][0]["host"], "203.0.113.7");
}

} // namespace
