/*
 * Hooks an in-memory stream into the logger for the object's lifetime, so a test can read or
 * search what has accumulated there.
 */
#pragma once

#include "core/logger.h"

#include <memory>
#include <mutex>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <string>

// Collects every line logged while it lives, in the program's line format.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
        logger::add_sink(sink_);
    }
    ~LogCapture() { logger::remove_sink(sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        sink_->flush();
        return stream_.str();
    }
    bool contains(const std::string& fragment) const {
        return text().find(fragment) != std::string::npos;
    }

private:
    // Declared before sink_, which writes to it by reference: built first, destroyed last.
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};
