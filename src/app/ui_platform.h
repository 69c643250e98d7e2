#pragma once

#include "core/error.h"

#include <memory>

class QGuiApplication;
class QTranslator;

namespace app {

// The UI platform for the whole run: the Qt application object with the program's style, and
// the gate of the hand-over to the UI thread. One instance at a time, on the main thread.
class UiPlatform {
public:
    // The command line is not passed on: the program reads no arguments. A platform that
    // cannot start stops the program with "无法创建 UI 窗口: …".
    UiPlatform();
    ~UiPlatform();

    UiPlatform(const UiPlatform&) = delete;
    UiPlatform& operator=(const UiPlatform&) = delete;

    // Runs the event loop until the last window closes. From then on posts are dropped.
    VoidResult run_event_loop();

private:
    int argc_ = 1;
    char program_name_[8] = "velmora";
    char* argv_[2] = {program_name_, nullptr};
    std::unique_ptr<QGuiApplication> application_;
    std::unique_ptr<QTranslator> translator_;
};

} // namespace app
