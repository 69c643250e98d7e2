// The web console's start-up and channel speed, in the program's own window offscreen: the
// time from opening the tab "SEO/GEO 增强" to the first reply the page receives, the round
// trip of small commands (page → host → page), and the memory of the whole program
// (its own process and the engine's helper processes) with the console open.
//
// Baseline for the round trip, measured in the same run and the same engine: a bare channel
// round trip, where a page in a view of its own calls a method of a published object through
// the toolkit's web channel and awaits its return value (what the console's transport costs
// at the least). Both are measured in alternating rounds, so a change in the machine's load
// falls on both alike. While the pages run, the UI thread waits in its event loop as the
// program's does, not in a polling loop.

#include "app/ui_platform.h"
#include "support/temp_dir.h"
#include "event_wait.h"
#include "web_console_harness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int rounds = 5;
constexpr int trips_per_round = 201; // 200 round trips each
constexpr int warm_up_trips = 100;

// A process's memory in KiB: resident, and proportional (each page shared with other
// processes counted by its share), from /proc/<pid>/smaps_rollup.
struct Memory {
    long resident = 0;
    long proportional = 0;

    Memory& operator+=(const Memory& other) {
        resident += other.resident;
        proportional += other.proportional;
        return *this;
    }
};

Memory memory_of(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Memory memory;
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            memory.resident = std::stol(line.substr(4));
        } else if (line.rfind("Pss:", 0) == 0) {
            memory.proportional = std::stol(line.substr(4));
        }
    }
    return memory;
}

// This process and every process it started, however deep.
Memory program_memory() {
    Memory total = memory_of(getpid());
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
                total += memory_of(child);
                parents.push_back(child);
            }
        }
    }
    return total;
}

// The object the bare channel page calls: ping answers at once with its argument.
class Echo : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE QString ping(const QString& text) {
        arrivals.push_back(clock->nsecsElapsed());
        return text;
    }
    Q_INVOKABLE void done() {
        if (finished) {
            finished();
        }
    }

    const QElapsedTimer* clock = nullptr;
    std::vector<qint64> arrivals;
    std::function<void()> finished;
};

// A page of its own in a view of its own, with the channel's client in the page's world and
// `echo` published; each round is one script run in it that ends by calling echo.done.
class BareChannel {
public:
    explicit BareChannel(Echo& echo) {
        QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        client.open(QIODevice::ReadOnly);
        QQmlComponent component(&engine_);
        component.setData(R"QML(
import QtQuick
import QtWebEngine
import QtWebChannel
WebEngineView {
    id: view
    width: 400; height: 300
    required property QtObject echo
    required property string client
    property bool ready: false
    webChannel: WebChannel { id: channel }
    onLoadingChanged: function (info) {
        ready = info.status === WebEngineView.LoadSucceededStatus;
    }
    Component.onCompleted: {
        const script = WebEngine.script();
        script.name = "channel-client";
        script.sourceCode = client;
        script.injectionPoint = WebEngineScript.DocumentCreation;
        script.worldId = WebEngineScript.MainWorld;
        userScripts.collection = [script];
        channel.registerObjects({ "echo": echo });
        url = "data:text/html,<title>bare</title>";
    }
}
)QML",
                          QUrl());
        view_ = qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{QStringLiteral("echo"), QVariant::fromValue<QObject*>(&echo)},
             {QStringLiteral("client"), QString::fromUtf8(client.readAll())}}));
        if (view_ == nullptr) {
            std::fprintf(stderr, "bare channel view: %s\n",
                         component.errorString().toStdString().c_str());
            return;
        }
        window_.resize(400, 300);
        view_->setParentItem(window_.contentItem());
        window_.show();
    }
    ~BareChannel() { delete view_; }

    bool ready() const { return view_ != nullptr && view_->property("ready").toBool(); }
    void run(const QString& script) {
        QMetaObject::invokeMethod(view_, "runJavaScript", Q_ARG(QString, script));
    }

private:
    QQmlEngine engine_;
    QQuickWindow window_;
    QQuickItem* view_ = nullptr;
};

struct Stats {
    double median = 0;
    double p99 = 0;
};

Stats stats_of(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    if (times.empty()) {
        return {};
    }
    return {times[times.size() / 2], times[times.size() * 99 / 100]};
}

// The gaps between arrivals in a row, in milliseconds.
void add_gaps(const std::vector<qint64>& arrivals, std::vector<double>& times) {
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        times.push_back(static_cast<double>(arrivals[i] - arrivals[i - 1]) / 1e6);
    }
}

} // namespace

int main() {
    TempDir folder;
    app::UiPlatform platform;
    WebConsoleHarness harness(folder.path());
    // When each ping arrives: the gap between two in a row is one round trip, page to host
    // and back, with the page's own loop turn (the page's clock is too coarse to time one).
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> arrivals;
    harness.routes().commands["ping"] = [&](const webview::CommandCall&) {
        arrivals.push_back(clock.nsecsElapsed());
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
    // Each round in the console ends by sending this.
    std::function<void()> finished;
    harness.routes().commands["bench_done"] = [&](const webview::CommandCall&) {
        if (finished) {
            finished();
        }
        return std::optional<CommandResult>(CommandResult::empty());
    };

    const qint64 opened = clock.nsecsElapsed();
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
    const double first_reply_ms = static_cast<double>(clock.nsecsElapsed() - opened) / 1e6;
    WebConsoleHarness::wait_until([] { return false; }, 1000); // let start-up settle
    // Before the baseline's view adds a page process of its own.
    const Memory memory = program_memory();

    Echo echo;
    echo.clock = &clock;
    BareChannel bare(echo);
    if (!WebConsoleHarness::wait_until([&] { return bare.ready(); }, 30000)) {
        std::fprintf(stderr, "the bare channel page did not load\n");
        return 1;
    }

    // One round: `count` trips in a row; the gaps between arrivals are added to `times`.
    const auto console_round = [&](int count, std::vector<double>& times) {
        arrivals.clear();
        Waiter waiter;
        finished = waiter.finisher();
        harness.start("for (let i = 0; i < " + std::to_string(count) +
                      "; i++) await hostInvoke('ping');"
                      "await hostInvoke('bench_done');");
        const bool done = waiter.wait(120000);
        finished = nullptr;
        add_gaps(arrivals, times);
        return done && arrivals.size() == static_cast<std::size_t>(count);
    };
    const auto bare_round = [&](int count, std::vector<double>& times) {
        echo.arrivals.clear();
        Waiter waiter;
        echo.finished = waiter.finisher();
        bare.run(QString::fromStdString(
            "new QWebChannel(qt.webChannelTransport, async function (channel) {"
            "  const echo = channel.objects.echo;"
            "  const message = '{\"id\":1,\"cmd\":\"ping\",\"args\":{}}';"
            "  for (let i = 0; i < " +
            std::to_string(count) +
            "; i++) await new Promise((resolve) => echo.ping(message, resolve));"
            "  echo.done();"
            "});"));
        const bool done = waiter.wait(120000);
        echo.finished = nullptr;
        add_gaps(echo.arrivals, times);
        return done && echo.arrivals.size() == static_cast<std::size_t>(count);
    };

    std::vector<double> ignored;
    if (!console_round(warm_up_trips, ignored) || !bare_round(warm_up_trips, ignored)) {
        std::fprintf(stderr, "the warm-up round did not finish\n");
        return 1;
    }
    std::vector<double> host_times;
    std::vector<double> bare_times;
    for (int round = 0; round < rounds; ++round) {
        if (!console_round(trips_per_round, host_times) ||
            !bare_round(trips_per_round, bare_times)) {
            std::fprintf(stderr, "round %d did not finish\n", round + 1);
            return 1;
        }
    }

    const Stats host = stats_of(host_times);
    const Stats channel = stats_of(bare_times);
    std::printf("first reply after opening the tab: %.0f ms (target < 1500 ms)\n", first_reply_ms);
    std::printf("round trip, %zu commands: median %.3f ms, p99 %.3f ms "
                "(target median < 0.5 ms, p99 < 1 ms)\n",
                host_times.size(), host.median, host.p99);
    std::printf("baseline, a bare channel round trip: median %.3f ms, p99 %.3f ms\n",
                channel.median, channel.p99);
    std::printf("ratio to the baseline: median %.2f, p99 %.2f\n", host.median / channel.median,
                host.p99 / channel.p99);
    // The web engine's processes share most of their pages (the engine's library, the forked
    // zygote's memory): the proportional figure counts each page once, the resident sum once
    // per process that maps it.
    std::printf("memory with the console open: %.0f MB proportional (target < 400 MB), "
                "%.0f MB resident summed over the processes\n",
                static_cast<double>(memory.proportional) / 1024.0,
                static_cast<double>(memory.resident) / 1024.0);
    return 0;
}

#include "web_console_bench.moc"
