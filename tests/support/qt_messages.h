/*
 * Installs a process-wide Qt message handler that appends each message to the living object's text
 * and then passes it on to the handler it replaced. Qt takes a plain function, so the state it
 * needs is static, and one mutex guards the text. Only one object may live at a time: a second
 * would save record as previous_, and record would call itself endlessly.
 */
#pragma once

#include <QString>
#include <QtGlobal>
#include <mutex>
#include <string>

// What Qt itself says while a test runs (the engine's delegate failures come this way).
class QtMessages {
public:
    QtMessages() {
        std::lock_guard lock(mutex_);
        current_ = this;
        previous_ = qInstallMessageHandler(&QtMessages::record);
    }
    ~QtMessages() {
        qInstallMessageHandler(previous_);
        // A record call still under way on another thread now finds null and skips the text.
        std::lock_guard lock(mutex_);
        current_ = nullptr;
    }
    bool contains(const std::string& part) {
        std::lock_guard lock(mutex_);
        return text_.find(part) != std::string::npos;
    }
    // Every message so far, one a line.
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        {
            std::lock_guard lock(mutex_);
            if (current_ != nullptr) {
                current_->text_ += message.toStdString() + "\n";
            }
        }
        if (previous_ != nullptr) {
            previous_(type, context, message);
        }
    }

    static inline std::mutex mutex_;
    static inline QtMessages* current_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
    std::string text_;
};
