#pragma once

#include <functional>

namespace app {

// Hands a closure to the UI thread, where it runs in posting order. A post made while no
// event loop runs is dropped. Engines take a Poster so they run headless in tests.
using Poster = std::function<void(std::function<void()>)>;

} // namespace app
