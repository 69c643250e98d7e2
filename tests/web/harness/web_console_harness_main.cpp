// Starts the program's web console offscreen for tools outside the process (a browser
// automation client, a person with a DevTools front end): the real window, state and view
// in a fresh folder, with the engine's remote debugging on a free loopback port. Prints
// "READY <port>" once the page is ready and runs until its standard input closes.
//
// velmora_web_console_harness [--page seo|ops] [--guard-off]

#include "app/ui_platform.h"
#include "support/loopback_port.h"
#include "support/temp_dir.h"
#include "web_console_harness.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    std::string page = "seo";
    bool guard = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--page" && i + 1 < argc) {
            page = argv[++i];
        } else if (argument == "--guard-off") {
            guard = false;
        } else {
            std::fprintf(stderr, "usage: %s [--page seo|ops] [--guard-off]\n", argv[0]);
            return 2;
        }
    }
    // A port free now; the engine binds it a moment later.
    const int port = [] {
        LoopbackPort probe;
        return static_cast<int>(probe.port());
    }();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    setenv("QTWEBENGINE_REMOTE_DEBUGGING", address.c_str(), 1);

    TempDir folder;
    app::UiPlatform platform;
    int code = 0;
    {
        WebConsoleHarness harness(folder.path());
        harness.set_navigation_guard(guard);
        const bool ready = page == "ops" ? harness.open_ops() : harness.open_seo();
        if (!ready) {
            std::fprintf(stderr, "the page did not load\n");
            return 1;
        }
        std::printf("READY %d\n", port);
        std::fflush(stdout);
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, [&input] {
            char buffer[256];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
                input.setEnabled(false);
                QCoreApplication::quit();
            }
        });
        code = QCoreApplication::exec();
    }
    return code;
}
