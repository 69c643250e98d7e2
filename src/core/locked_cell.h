#pragma once

#include <mutex>
#include <utility>

namespace app {

// A value that several threads share: hold `mutex` while reading or writing `value`.
// Shared as std::shared_ptr<LockedCell<T>>.
template <typename T> struct LockedCell {
    LockedCell() = default;
    explicit LockedCell(T initial) : value(std::move(initial)) {}

    std::mutex mutex;
    T value{};
};

} // namespace app
