#pragma once

#include "console/command_table.h"
#include "fake_console_view.h"
#include "support/console_database.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

// The page-message handler as the program runs it: a fake view, a fresh database, the token
// "tok-secret", the host commands over `host_setup_` and a UI thread that is the test itself:
// posts queue up until `replies` runs them.
class ChannelFixture : public ConsoleDatabase {
protected:
    void SetUp() override {
        ConsoleDatabase::SetUp();
        context_.webview = std::make_shared<std::shared_ptr<webview::ConsoleView>>(view_);
        context_.chrome_bridge = std::make_shared<std::unique_ptr<ChromeBridge>>();
        context_.chrome_port = std::make_shared<std::uint16_t>(0);
        context_.post = [this](std::function<void()> message) {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(message));
            arrived_.notify_all();
        };
        host_setup_.opener = [this](const std::string& url) { opened_.push_back(url); };
        use_host_setup();
    }

    // Takes changes of `host_setup_` into the routes.
    void use_host_setup() {
        webview::CommandRoutes routes = webview::default_routes();
        routes.host = webview::host_command_table(host_setup_);
        context_.routes = std::make_shared<const webview::CommandRoutes>(std::move(routes));
    }

    void send(std::uint64_t id, std::string_view cmd, const nlohmann::json& args) {
        webview::handle_ipc(context_,
                            nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    }

    // Waits until `count` posts have arrived in all (at most `limit`), runs them on this
    // thread and returns every script the view evaluated so far.
    std::vector<std::string> replies(std::size_t count,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        run_posts(std::chrono::steady_clock::now() + limit,
                  [&] { return posts_run_ + posted_.size() >= count; });
        return view_->scripts();
    }

    // Runs posts as they arrive until the view has evaluated `count` scripts in all (at most
    // `limit`), for answers that take more than one trip to the UI thread; returns every script
    // evaluated so far.
    std::vector<std::string>
    scripts_after(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (view_->evaluations.size() < count && std::chrono::steady_clock::now() < deadline) {
            run_posts(deadline, [&] { return !posted_.empty(); });
        }
        return view_->scripts();
    }

    // The result that a reply script for request `id` carries; a script for another request
    // or of another form is a failure naming it.
    static CommandResult result_of(std::uint64_t id, const std::string& script) {
        const std::string head = "__hostResponse(" + std::to_string(id) + ", ";
        const auto literal = [&](std::size_t from, std::string_view tail) {
            const auto end = script.size() - tail.size();
            return nlohmann::json::parse(script.substr(from, end - from)).get<std::string>();
        };
        if (script.starts_with(head + "null, ") && script.ends_with(");")) {
            return CommandResult::success(literal(head.size() + 6, ");"));
        }
        if (script.starts_with(head) && script.ends_with(", null);")) {
            return CommandResult::failure(literal(head.size(), ", null);"));
        }
        return CommandResult::failure("<unexpected reply> " + script);
    }

    // The one reply script for request `id` as the page sees it: (error, json).
    static std::string success_script(std::uint64_t id, const std::string& json_text) {
        return webview::reply_script(id, CommandResult::success(json_text));
    }
    static std::string failure_script(std::uint64_t id, const std::string& message) {
        return webview::reply_script(id, CommandResult::failure(message));
    }

    std::shared_ptr<FakeConsoleView> view_ = std::make_shared<FakeConsoleView>();
    webview::HostSetup host_setup_;
    std::vector<std::string> opened_;

private:
    // Waits until `arrived` holds (at most until `deadline`), then runs every post so far.
    template <typename Arrived>
    void run_posts(std::chrono::steady_clock::time_point deadline, Arrived arrived) {
        std::vector<std::function<void()>> messages;
        {
            std::unique_lock lock(mutex_);
            arrived_.wait_until(lock, deadline, arrived);
            messages = std::move(posted_);
            posted_.clear();
            posts_run_ += messages.size();
        }
        for (auto& message : messages) {
            message();
        }
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::function<void()>> posted_;
    std::size_t posts_run_ = 0;
};
