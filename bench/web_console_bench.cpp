// The web console's start-up and channel speed, in the program's own window offscreen: the
// time from opening the tab "SEO/GEO 增强" to the first reply the page receives, the round
// trip of 1,000 small commands (page → host → page), and the resident memory of the whole
// program (its own process and the engine's helper processes) with the console open.
// Baseline for the round trip: 1,000 page-side message turns (a MessageChannel post answered
// in the page itself), the cheapest event-loop round trip a page has.

#include "app/ui_platform.h"
#include "support/temp_dir.h"
#include "web_console_harness.h"

#include <QElapsedTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// This process and every process it started, however deep.
long program_resident_kib() {
    long total = resident_kib(getpid());
    std::vector<pid_t> parents{getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::ifstream stat(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const auto close = text.rfind(')');
            if (close == std::string::npos) {
                continue;
            }
            int parent_of = 0;
            char state = 0;
            if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent_of) == 2 &&
                parent_of == parent) {
                const pid_t child = std::stoi(name);
                total += resident_kib(child);
                parents.push_back(child);
            }
        }
    }
    return total;
}

} // namespace

int main() {
    TempDir folder;
    app::UiPlatform platform;
    WebConsoleHarness harness(folder.path());
    harness.routes().commands["ping"] = [](const webview::CommandCall&) {
        return std::optional<CommandResult>(CommandResult::empty());
    };
    // The page's first request at start-up is list_accounts; its reply ends the first measure.
    bool first_reply = false;
    harness.routes().commands["list_accounts"] = [](const webview::CommandCall&) {
        return std::optional<CommandResult>(CommandResult::success("[]"));
    };
    harness.routes().commands["content_list"] = [](const webview::CommandCall&) {
        return std::optional<CommandResult>(CommandResult::success("[]"));
    };

    QElapsedTimer clock;
    clock.start();
    harness.window().open_seo_web_page();
    WebConsoleHarness::wait_until(
        [&] {
            auto* host = harness.host();
            if (host == nullptr || !host->document_ready()) {
                return false;
            }
            bool answered = false;
            host->run_script(QStringLiteral("Object.keys(__hostRequests).length < __hostReqId"),
                             [&](const QVariant& value) {
                                 first_reply = value.toBool();
                                 answered = true;
                             });
            WebConsoleHarness::wait_until([&] { return answered; }, 1000);
            return first_reply;
        },
        30000);
    const double first_reply_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    WebConsoleHarness::wait_until([] { return false; }, 1000); // let start-up settle
    const long resident = program_resident_kib();

    const auto measure = harness.eval(R"JS(
      function stats(times) {
        times.sort((a, b) => a - b);
        return { median: times[Math.floor(times.length / 2)],
                 p99: times[Math.floor(times.length * 0.99)] };
      }
      for (let i = 0; i < 100; i++) await hostInvoke('ping');  // warm-up
      const host = [];
      for (let i = 0; i < 1000; i++) {
        const t = performance.now();
        await hostInvoke('ping');
        host.push(performance.now() - t);
      }
      const bare = [];
      const channel = new MessageChannel();
      for (let i = 0; i < 1000; i++) {
        const t = performance.now();
        await new Promise((resolve) => {
          channel.port2.onmessage = resolve;
          channel.port1.postMessage(i);
        });
        bare.push(performance.now() - t);
      }
      return { host: stats(host), bare: stats(bare) };
    )JS",
                                      120000);
    if (!measure.ok) {
        std::fprintf(stderr, "round trips failed: %s\n", measure.error.c_str());
        return 1;
    }
    std::printf("first reply after opening the tab: %.0f ms (target < 1500 ms)\n", first_reply_ms);
    std::printf(
        "round trip of 1,000 commands: median %.3f ms, p99 %.3f ms (target median < 1 ms)\n",
        measure.value["host"]["median"].get<double>(), measure.value["host"]["p99"].get<double>());
    std::printf("baseline, a page-side message turn: median %.3f ms, p99 %.3f ms\n",
                measure.value["bare"]["median"].get<double>(),
                measure.value["bare"]["p99"].get<double>());
    std::printf("resident memory with the console open: %.0f MB (target < 400 MB)\n",
                static_cast<double>(resident) / 1024.0);
    return 0;
}
