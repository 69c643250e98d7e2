// How long the window's UI thread is kept from its event loop while the web console's page has
// a large site analysed and asks for its task list every 50 ms, in the program's own window
// offscreen: the analysis reads, scores and stores 5,000 pages (250,000 keyword rows),
// and the page's database commands are answered meanwhile.
//
// Baseline, measured in the same run over the same stretch: an idle event loop on a thread of
// its own with the same timer and nothing else to do. Its longest stall is what the machine
// alone (other programs, the analysis's own workers on every core) costs an event loop; the
// UI thread's stall beyond it is the program's.
//
// A stall is the longest gap between two firings of a 5 ms timer, less the 5 ms.

#include "app/ui_platform.h"
#include "support/generated_site.h"
#include "support/heartbeat.h"
#include "support/temp_dir.h"
#include "event_wait.h"
#include "web_console_harness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

constexpr int probe_interval_ms = 5;
constexpr int site_pages = 5000;
constexpr int rounds = 3;

double stall_ms(Beats::Clock::duration gap) {
    return std::chrono::duration<double, std::milli>(gap).count() - probe_interval_ms;
}

} // namespace

int main() {
    TempDir folder;
    app::UiPlatform platform;
    WebConsoleHarness harness(folder.path());
    std::fprintf(stderr, "writing a site of %d pages...\n", site_pages);
    write_generated_site(folder / "site", site_pages);

    // Each round ends with the page's summary: the lists asked for and their longest wait.
    std::function<void()> finished;
    nlohmann::json summary;
    harness.routes().commands["bench_done"] = [&](const webview::CommandCall& call) {
        summary = call.args;
        if (finished) {
            finished();
        }
        return std::optional<CommandResult>(CommandResult::empty());
    };
    // The task list's time on the host: from its arrival to its answer leaving the worker.
    std::mutex host_mutex;
    Beats::Clock::duration slowest_on_host{};
    harness.routes().commands["get_task_list"] =
        [real = harness.routes().commands.at("get_task_list"), &host_mutex,
         &slowest_on_host](const webview::CommandCall& call) -> std::optional<CommandResult> {
        const auto arrived = Beats::Clock::now();
        const webview::CommandCall timed{
            call.cmd, call.args, call.context,
            [&host_mutex, &slowest_on_host, arrived,
             reply = call.reply_later](CommandResult result) {
                {
                    const std::lock_guard lock(host_mutex);
                    slowest_on_host = std::max(slowest_on_host, Beats::Clock::now() - arrived);
                }
                reply(std::move(result));
            }};
        return real(timed);
    };
    if (!harness.open_seo()) {
        std::fprintf(stderr, "the page did not open\n");
        return 1;
    }
    WebConsoleHarness::wait_until([] { return false; }, 1000); // let start-up settle

    const std::string script =
        "const lists = [];"
        "const asking = setInterval(() => {"
        "  const list = {sent: performance.now()};"
        "  lists.push(list);"
        "  hostInvoke('get_task_list', {}).then(() => { list.answered = performance.now(); });"
        "}, 50);"
        "const started = performance.now();"
        "const report = await hostInvoke('start_analysis', {inputDir: " +
        nlohmann::json((folder / "site").string()).dump() +
        ", siteUrl: 'https://bench.example'});"
        "const reportAt = performance.now();"
        "const took = reportAt - started;"
        "clearInterval(asking);"
        "while (!lists.every(list => list.answered !== undefined))"
        "  await new Promise(resolve => setTimeout(resolve, 10));"
        "const wait = list => list.answered - list.sent;"
        "const before = lists.filter(list => list.answered < reportAt);"
        "await hostInvoke('bench_done', {pages: report.page_count, took: Math.round(took),"
        "  lists: lists.length, longest: Math.round(Math.max(...lists.map(wait))),"
        "  before: Math.round(Math.max(...before.map(wait)))});";

    double worst_ui = 0;
    double worst_idle = 0;
    for (int round = 1; round <= rounds; ++round) {
        const Heartbeat ui(probe_interval_ms);
        const IdleLoop idle(probe_interval_ms);
        WebConsoleHarness::wait_until([] { return false; }, 300);
        Waiter waiter;
        finished = waiter.finisher();
        const auto from = Beats::Clock::now();
        harness.start(script);
        if (!waiter.wait(600000)) {
            std::fprintf(stderr, "round %d did not finish\n", round);
            return 1;
        }
        const auto to = Beats::Clock::now();
        double host_ms = 0;
        {
            const std::lock_guard lock(host_mutex);
            host_ms = std::chrono::duration<double, std::milli>(slowest_on_host).count();
            slowest_on_host = {};
        }
        finished = nullptr;
        if (summary.value("pages", 0) != site_pages) {
            std::fprintf(stderr, "round %d: the analysis reported %s\n", round,
                         summary.dump().c_str());
            return 1;
        }
        const double ui_stall = stall_ms(ui.longest_gap(from, to));
        const double idle_stall = stall_ms(idle.longest_gap(from, to));
        worst_ui = std::max(worst_ui, ui_stall);
        worst_idle = std::max(worst_idle, idle_stall);
        std::printf("round %d: analysis %d ms; longest UI-thread stall %.1f ms, idle loop %.1f ms; "
                    "%d task lists answered, the slowest in %d ms (%d ms before the report "
                    "reached the page, %.1f ms on the host)\n",
                    round, summary.value("took", 0), ui_stall, idle_stall,
                    summary.value("lists", 0), summary.value("longest", 0),
                    summary.value("before", 0), host_ms);
        std::fflush(stdout);
    }
    std::printf("longest UI-thread stall during a %d-page analysis with the task list asked for "
                "every 50 ms: %.1f ms (target < 50 ms)\n",
                site_pages, worst_ui);
    std::printf("baseline, an idle event loop's longest stall in the same runs: %.1f ms\n",
                worst_idle);
    return 0;
}
