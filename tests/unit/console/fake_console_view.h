/*
 * Works in memory on the caller's thread: requests are appended to public lists that a test reads
 * back, and `evaluate` calls `done` before it returns. Loading a page advances the generation,
 * which decides whether a later evaluation bound to one is still accepted. Nothing is locked, so
 * calls and reads belong on one thread.
 */
#pragma once

#include "console/console_view.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

// A stand-in for the desktop's web view: records what the host asks of it and answers
// evaluations as told.
class FakeConsoleView : public webview::ConsoleView {
public:
    struct Evaluation {
        std::string script;
        std::optional<std::uint64_t> generation;
    };

    void load_page(webview::ConsolePage page) override {
        loads.push_back(page);
        loaded.insert(page);
        ours = true;
        ++generation;
    }
    // A page loaded once stays loaded: showing it again loads nothing.
    void show_page(webview::ConsolePage page) override {
        if (!loaded.contains(page)) {
            load_page(page);
        }
    }
    void set_visible(bool visible) override { visibility.push_back(visible); }
    void evaluate(std::string script, std::optional<std::uint64_t> wanted,
                  std::function<void(webview::EvalOutcome)> done) override {
        // After one load the generation is 2, so a `wanted` of 1 is refused and leaves no record;
        // without `wanted` this check is skipped.
        if (wanted && *wanted != generation) {
            done(std::unexpected(std::string(webview::reloaded_outcome)));
            return;
        }
        // Recorded before the error is looked at, so a script that is made to fail still appears
        // in `scripts()`.
        evaluations.push_back({std::move(script), wanted});
        if (evaluation_error) {
            done(std::unexpected(*evaluation_error));
        } else {
            done({});
        }
    }
    bool shows_our_document() const override { return ours; }
    std::uint64_t document_generation() const override { return generation; }

    std::vector<std::string> scripts() const {
        std::vector<std::string> all;
        for (const auto& evaluation : evaluations) {
            all.push_back(evaluation.script);
        }
        return all;
    }

    bool ours = true;
    std::uint64_t generation = 1;
    // Stays in force until reset, failing every evaluation that passes the generation check.
    std::optional<std::string> evaluation_error;
    std::vector<webview::ConsolePage> loads;
    std::set<webview::ConsolePage> loaded;
    std::vector<bool> visibility;
    std::vector<Evaluation> evaluations;
};
