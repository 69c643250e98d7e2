/*
 * Reads the old value before changing it and puts it back through the same apply(), so objects for
 * one variable must end in reverse order.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// Sets (or, with none, removes) one environment variable and restores it at the end.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            // Copied, since the setenv or unsetenv below may invalidate getenv's pointer.
            saved_ = old;
        }
        apply(value);
    }
    ~ScopedEnvironment() { apply(saved_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void apply(const std::optional<std::string>& value) {
        if (value) {
            // The 1 replaces an existing value; an empty string leaves the variable set but empty.
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> saved_;
};
