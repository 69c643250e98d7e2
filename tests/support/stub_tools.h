#pragma once

#include "support/temp_dir.h"
#include "support/testbed.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The test bed's stub tools (tests/testbed/stub.in) as one test scripts them: what a tool
// prints and how it exits (for every call, or only for calls with a given first argument),
// holding a tool until released, and the calls it recorded. Everything a test set up is
// removed again, and the call logs are emptied, when the object goes.
class StubTools {
public:
    explicit StubTools(const Testbed& bed)
        : calls_(bed["STUB_CALLS"]), output_(bed["STUB_OUTPUT"]), exit_(bed["STUB_EXIT"]),
          hold_(bed["STUB_HOLD"]) {
        clear_calls();
    }
    ~StubTools() {
        for (const auto& file : made_) {
            std::filesystem::remove(file);
        }
        clear_calls();
    }
    StubTools(const StubTools&) = delete;
    StubTools& operator=(const StubTools&) = delete;

    // `tool` is a tool name, "name.first-argument" for the calls with that first argument, or
    // "name.first.second" for the calls that begin with those two.
    void answer(const std::string& tool, const std::string& output, int exit_code = 0) {
        make(output_ / tool, output);
        make(exit_ / tool, std::to_string(exit_code) + "\n");
    }
    void hold(const std::string& tool) { make(hold_ / tool, ""); }
    void release(const std::string& tool) { std::filesystem::remove(hold_ / tool); }
    // Releases the held tool after `delay` from a thread of its own, whatever the test does
    // meanwhile (its own thread may be held by the tool); the thread is joined when it goes.
    std::jthread release_after(const std::string& tool, std::chrono::milliseconds delay) {
        return std::jthread([this, tool, delay] {
            std::this_thread::sleep_for(delay);
            release(tool);
        });
    }

    // The recorded calls of the tool, "name arguments…" one a call.
    std::vector<std::string> calls(const std::string& tool) const {
        std::vector<std::string> lines;
        std::istringstream log(read_if_present(calls_ / (tool + ".log")));
        for (std::string line; std::getline(log, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // The calls of every stub, in file name order of the tools.
    std::vector<std::string> all_calls() const {
        std::vector<std::string> tools;
        for (const auto& entry : std::filesystem::directory_iterator(calls_)) {
            tools.push_back(entry.path().stem().string());
        }
        std::sort(tools.begin(), tools.end());
        std::vector<std::string> lines;
        for (const std::string& tool : tools) {
            for (std::string& line : calls(tool)) {
                lines.push_back(std::move(line));
            }
        }
        return lines;
    }
    void clear_calls() const {
        for (const auto& entry : std::filesystem::directory_iterator(calls_)) {
            std::filesystem::resize_file(entry.path(), 0);
        }
    }

private:
    static std::string read_if_present(const std::filesystem::path& path) {
        return std::filesystem::exists(path) ? read_file(path) : std::string();
    }
    void make(const std::filesystem::path& path, const std::string& content) {
        write_file(path, content);
        made_.push_back(path);
    }

    std::filesystem::path calls_, output_, exit_, hold_;
    std::vector<std::filesystem::path> made_;
};
