#pragma once

#include "support/loopback_http_server.h"
#include "web_page_test.h"

#include <chrono>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The SEO/GEO page of an offscreen program on its own database, with the text service as a
// loopback stand-in that records every request (and answers as the test scripts it).
class SeoPageTest : public WebPageTest {
protected:
    explicit SeoPageTest(std::string helpers = page_helpers(5000), int limit_ms = 15000)
        : WebPageTest(std::move(helpers), limit_ms) {}

    void SetUp() override {
        WebPageTest::SetUp();
        page().webview_state().text_service_url = service_.url("/zqssh/api/common_msg");
        ASSERT_TRUE(page().open_seo());
        // The token notice would cover the modules.
        eval_ok("document.querySelectorAll('.modal-overlay').forEach(o => o.remove());");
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

    // A scripted host command: answers each call with `reply` and records the arguments.
    std::shared_ptr<std::vector<json>>
    script_host(const std::string& name, std::function<CommandResult(const json&)> reply) {
        auto calls = std::make_shared<std::vector<json>>();
        page().routes().host[name] =
            [calls, reply](const webview::CommandCall& call) -> std::optional<CommandResult> {
            calls->push_back(call.args);
            return reply(call.args);
        };
        return calls;
    }

    // Replaces every task with these rows ("(id, name, site, step, summary, status, ai_client)").
    void replace_tasks(const std::string& values) {
        exec("DELETE FROM opt_tasks");
        exec(
            "INSERT INTO opt_tasks (id, name, site_url, step, summary, status, ai_client) VALUES " +
            values);
    }

    std::string task_row(int id) {
        return query_text(fmt::format(
            "SELECT step || '|' || status || '|' || ai_client FROM opt_tasks WHERE id = {}", id));
    }

    // Opens the task in the workbench, as the home page does, and waits for the step bar.
    json open_task(int id, const std::string& then = "") {
        return eval_ok(fmt::format("STATE.currentOptId = {};"
                                   "App.navTo('workbench');"
                                   "await until(() => WorkbenchPage.task && WorkbenchPage.task.id "
                                   "=== {} && document.querySelector('.flow-steps'));",
                                   id, id) +
                       then);
    }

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
};
