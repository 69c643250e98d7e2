#pragma once

#include "app/ui_platform.h"
#include "console/webview_state.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "web_console_harness.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Waits in the page until a condition holds (5 s at most).
constexpr const char* until_js =
    "const until = async (check, ms = 5000) => {"
    "  const end = Date.now() + ms;"
    "  while (!check()) {"
    "    if (Date.now() > end) throw new Error('timed out: ' + check);"
    "    await new Promise(r => setTimeout(r, 20));"
    "  }"
    "};"
    "const text = selector => (document.querySelector(selector) || {}).textContent || '';";

// The SEO/GEO page of an offscreen program on its own database, with the text service as a
// loopback stand-in that records every request (and answers as the test scripts it).
class SeoPageTest : public testing::Test {
protected:
    using json = nlohmann::json;

    static void SetUpTestSuite() { platform_ = new app::UiPlatform(); }
    static void TearDownTestSuite() {
        delete platform_;
        platform_ = nullptr;
    }

    void SetUp() override {
        harness_ = std::make_unique<WebConsoleHarness>(temp_.path());
        page().webview_state().text_service_url = service_.url("/zqssh/api/common_msg");
        ASSERT_TRUE(page().open_seo());
        // The token notice would cover the modules.
        eval_ok("document.querySelectorAll('.modal-overlay').forEach(o => o.remove());");
    }
    void TearDown() override { harness_.reset(); }

    WebConsoleHarness& page() { return *harness_; }

    json eval_ok(const std::string& body) {
        const auto outcome = page().eval(std::string(until_js) + body);
        EXPECT_TRUE(outcome.ok) << body << "\n → " << outcome.error;
        return outcome.value;
    }

    void exec(const std::string& sql) { page().webview_state().db->lock()->exec(sql); }
    std::string query_text(const std::string& sql) {
        auto guard = page().webview_state().db->lock();
        SQLite::Statement query(guard.connection(), sql);
        return query.executeStep() ? query.getColumn(0).getString() : "<no row>";
    }

    // A screenshot once the view has painted what the page shows now.
    void screenshot(const std::string& name) {
        WebConsoleHarness::wait_until([] { return false; }, 1000);
        page().screenshot(name);
    }

    std::vector<std::string> dialog_texts() {
        std::vector<std::string> texts;
        for (const auto& [type, message] : page().dialogs()) {
            texts.push_back(message);
        }
        return texts;
    }

    // Records the arguments of every call of a command, then runs its real branch.
    std::shared_ptr<std::vector<json>> record_calls(const std::string& name) {
        auto calls = std::make_shared<std::vector<json>>();
        auto real = page().routes().commands.at(name);
        page().routes().commands[name] = [calls, real](const webview::CommandCall& call) {
            calls->push_back(call.args);
            return real(call);
        };
        return calls;
    }

    TempDir temp_;
    std::mutex service_mutex_;
    std::vector<std::string> service_bodies_;
    std::string service_reply_ = R"({"success":true,"content":{
        "competition":{"level":"medium","page_count":1200,"page_count_text":"中等竞争"},
        "keyword":"智能办公",
        "longtail_suggestions":[{"term":"智能办公软件","advantage":"需求明确"},{"term":"办公自动化"}],
        "search_volume":{"range":"1K-10K","start":3}}})";
    // When set, answers in place of `service_reply_` (on the server's threads, unlocked).
    std::function<void(const httplib::Request&, httplib::Response&)> service_answer_;
    // When each request arrived and when its answer was ready, in arrival order.
    std::vector<
        std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>>
        service_times_;
    LoopbackHttpServer service_{[this](httplib::Server& routes) {
        routes.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            const auto arrived = std::chrono::steady_clock::now();
            std::size_t slot = 0;
            {
                std::lock_guard lock(service_mutex_);
                slot = service_bodies_.size();
                service_bodies_.push_back(request.body);
                service_times_.emplace_back(arrived, arrived);
            }
            if (service_answer_) {
                service_answer_(request, response);
            } else {
                std::lock_guard lock(service_mutex_);
                response.set_content(service_reply_, "application/json");
            }
            std::lock_guard lock(service_mutex_);
            service_times_[slot].second = std::chrono::steady_clock::now();
        });
    }};

    std::vector<std::string> service_requests() {
        std::lock_guard lock(service_mutex_);
        return service_bodies_;
    }
    std::unique_ptr<WebConsoleHarness> harness_;

private:
    static inline app::UiPlatform* platform_ = nullptr;
};
