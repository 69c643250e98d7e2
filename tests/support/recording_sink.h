#pragma once

#include "optimizer/optimize_types.h"
#include "optimizer/optimizer.h"

#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

// Keeps every report of an optimiser run as one text per event, in the order received.
class RecordingSink : public app::OptimizeSink {
public:
    void log_line(std::string line) override { events.push_back("log " + line); }
    void image_progress(app::OptimizeProgress progress) override {
        events.push_back(
            fmt::format("image {}/{} {}", progress.index, progress.total, progress.file_name));
    }
    void html_progress(app::OptimizeProgress progress) override {
        events.push_back(
            fmt::format("html {}/{} {}", progress.index, progress.total, progress.file_name));
    }
    void done() override { events.push_back("done"); }
    void result(app::OptimizeResult result) override {
        events.push_back("result");
        final_result = std::move(result);
    }

    // Every logged line, joined as the page's log shows them.
    std::string log_text() const {
        std::string text;
        for (const auto& event : events) {
            if (event.starts_with("log ")) {
                text += event.substr(4);
            }
        }
        return text;
    }

    const app::OptimizeStats& stats() const { return final_result->outcome.value(); }

    std::vector<std::string> events;
    std::optional<app::OptimizeResult> final_result;
};

// A run of the site in `in` into `out` with every other setting at its default.
inline app::OptimizeJob job_for(const std::filesystem::path& in, const std::filesystem::path& out) {
    app::OptimizeJob job;
    job.input_dir = in;
    job.output_dir = out;
    job.record_input_dir = in.string();
    return job;
}

// Runs the optimiser to its end and keeps everything it reported.
inline RecordingSink optimize_recorded(app::OptimizeJob job) {
    RecordingSink sink;
    app::run_optimize(std::move(job), sink);
    return sink;
}
