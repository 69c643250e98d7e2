// Times the search for the answer object in a chat answer on hostile text of n and of 2n
// bytes and prints the ratio per shape: about 2 for a search that grows linearly, 4 for one
// that scans on from every "{". Then the cost of nesting alone: a long string inside 127
// broken objects against the same string inside one, about 1 when each byte is parsed a
// bounded number of times, 127 when every nested object parses the string again.

#include "automation/regression_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int rounds = 5;
constexpr int n = 100000;

std::string repeated(std::string_view piece, int times) {
    std::string text;
    for (int count = 0; count < times; ++count) {
        text += piece;
    }
    return text;
}

// Wall time of one search, the best of the rounds.
double search_seconds(const std::string& answer) {
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        (void)regression_manager::extract_json_answer(answer);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// A string of `length` bytes inside `levels` nested objects that all break right after it:
// x {"k":{"k":…{"k":"aaa…" x}…}}
std::string broken_nest(int levels, int length) {
    return "x " + repeated(R"({"k":)", levels) + "\"" + std::string(length, 'a') + "\" x" +
           std::string(levels, '}');
}

} // namespace

int main() {
    const struct {
        const char* name;
        std::function<std::string(int)> text;
    } shapes[] = {
        {"{{{{", [](int count) { return std::string(count, '{'); }},
        {R"({"a":{"a":)", [](int count) { return repeated(R"({"a":)", count); }},
        {R"({"a":...})",
         [](int count) { return repeated(R"({"a":)", count) + std::string(count, '}'); }},
        {R"({"a":[...]})",
         [](int count) { return repeated(R"({"a":[)", count) + repeated("]}", count); }},
        {R"({"a":{"b":1}}x)", [](int count) { return repeated(R"({"a":{"b":1}}x)", count); }},
        {R"({"{")", [](int count) { return repeated("{\"", count); }},
        {R"({"s":"{)", [](int count) { return repeated(R"({"s":"{)", count); }},
        {R"({"k":{"k":"..." x})", [](int count) { return broken_nest(127, 10 * count); }},
        {R"({"k":"v",...x})",
         [](int count) { return "{" + repeated(R"("k":"v",)", count) + "x}"; }},
    };
    std::printf("%-16s %12s %12s %8s\n", "shape", "n (ms)", "2n (ms)", "ratio");
    double worst = 0;
    for (const auto& shape : shapes) {
        const double once = search_seconds(shape.text(n));
        const double twice = search_seconds(shape.text(2 * n));
        const double ratio = twice / std::max(once, 1e-6);
        worst = std::max(worst, ratio);
        std::printf("%-16s %12.2f %12.2f %8.2f\n", shape.name, once * 1e3, twice * 1e3, ratio);
        std::fflush(stdout);
    }
    std::printf("worst ratio %.2f (target: at most 2.5; linear 2, a search from every \"{\" 4)\n",
                worst);

    const double nested = search_seconds(broken_nest(127, 10 * n));
    const double flat = search_seconds(broken_nest(1, 10 * n));
    std::printf("127 levels %.2f ms, 1 level %.2f ms: nesting ratio %.2f (target: at most 2.5; "
                "parsing the string once per level 127)\n",
                nested * 1e3, flat * 1e3, nested / std::max(flat, 1e-6));
    return 0;
}
