#pragma once

#include "app/ui_platform.h"
#include "console/webview_state.h"
#include "support/temp_dir.h"
#include "web_console_harness.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Page-side helpers for evaluations: until(check, ms) waits for a condition (`wait_ms` unless
// told), sleep(ms), settled() answers once the program has handled every message the page
// sent before it (one round trip through the channel, which keeps their order) and answered
// every database command among them,
// text(selector) reads an element's text, toasts() lists the toasts shown, click(selector)
// clicks the first match, type(selector, value) sets a field.
inline std::string page_helpers(int wait_ms) {
    return "const until = async (check, ms = " + std::to_string(wait_ms) +
           ") => {"
           "  const end = Date.now() + ms;"
           "  while (!check()) {"
           "    if (Date.now() > end) throw new Error('timed out: ' + check);"
           "    await new Promise(r => setTimeout(r, 10));"
           "  }"
           "};"
           "const sleep = ms => new Promise(r => setTimeout(r, ms));"
           "const settled = () => hostInvoke('settle_channel');"
           "const text = s => (document.querySelector(s) || {}).textContent || '';"
           "const toasts = () => [...document.querySelectorAll('.toast')].map(t => t.textContent);"
           "const click = s => { const e = document.querySelector(s);"
           "  if (!e) throw new Error('no element: ' + s); e.click(); return e; };"
           "const type = (s, v) => { document.querySelector(s).value = v; };";
}

// One offscreen program per test, as it runs (WebConsoleHarness), on a database in a folder
// of the test's own; one UiPlatform for the whole suite. Every evaluation of eval_ok starts
// with the fixture's page-side helpers and may take up to its time limit.
class WebPageTest : public testing::Test {
protected:
    using json = nlohmann::json;

    explicit WebPageTest(std::string helpers = {}, int limit_ms = 15000)
        : helpers_(std::move(helpers)), limit_ms_(limit_ms) {}

    static void SetUpTestSuite() { platform_ = new app::UiPlatform(); }
    static void TearDownTestSuite() {
        delete platform_;
        platform_ = nullptr;
    }

    void SetUp() override { harness_ = std::make_unique<WebConsoleHarness>(temp_.path()); }
    void TearDown() override { harness_.reset(); }

    WebConsoleHarness& page() { return *harness_; }

    // The body's value; a failure or time-out fails the test.
    json eval_ok(const std::string& body) { return eval_ok(body, limit_ms_); }
    json eval_ok(const std::string& body, int timeout_ms) {
        const auto outcome = page().eval(helpers_ + body, timeout_ms);
        EXPECT_TRUE(outcome.ok) << body << "\n → " << outcome.error;
        return outcome.value;
    }
    // The message of the exception the body must throw.
    std::string eval_error(const std::string& body) {
        const auto outcome = page().eval(helpers_ + body, limit_ms_);
        EXPECT_FALSE(outcome.ok) << body;
        return outcome.error;
    }

    // A screenshot once the window shows what the page shows now.
    void screenshot(const std::string& name) {
        EXPECT_TRUE(page().wait_for_drawn_page()) << name;
        page().screenshot(name);
    }

    // The program's database.
    void exec(const std::string& sql) { page().webview_state().db->lock()->exec(sql); }
    std::string query_text(const std::string& sql) {
        auto guard = page().webview_state().db->lock();
        SQLite::Statement query(guard.connection(), sql);
        return query.executeStep() ? query.getColumn(0).getString() : "<no row>";
    }

    // The texts of the dialogs answered so far.
    std::vector<std::string> dialog_texts() {
        std::vector<std::string> texts;
        for (const auto& dialog : page().dialogs()) {
            texts.push_back(dialog.text);
        }
        return texts;
    }

    TempDir temp_;
    std::unique_ptr<WebConsoleHarness> harness_;

private:
    std::string helpers_;
    int limit_ms_;
    static inline app::UiPlatform* platform_ = nullptr;
};
