#pragma once

#include "core/error.h"
#include "optimizer/folder_scan.h"
#include "optimizer/optimize_types.h"

#include <cstdint>
#include <string>

namespace app {

// The share saved by a run: (1 - after / before) x 100 with one decimal and "%" ("-25.0%" when
// the output grew), or "0%" when there was nothing before.
std::string saved_percent_text(std::uint64_t bytes_before, std::uint64_t bytes_after);

// The run's score as the result panel shows it: at most 100.
std::string capped_score_text(std::uint64_t score);

// The result panel's one line on the sources a run published beside their WebP files: how
// many, and the kinds of file that still name them ("保留 3 张原图：仍被 CSS/分享标签引用").
std::string kept_sources_note(std::uint64_t count, const KeptSourceNamers& named_by);

// A count as the window's 32-bit integer properties show it: its low 32 bits.
int window_count(std::uint64_t count);

// The quality slider's value as the encoder's byte: clamped to 0..255, truncated, NaN as 0.
std::uint8_t quality_byte(double quality);

// The log after a scan: the old log, an empty line and the count line.
std::string scan_result_log(const std::string& old_log, const ScanCounts& counts);

struct RunSummary {
    std::uint64_t pages = 0;
    std::uint64_t images = 0;
    std::uint64_t alts_added = 0;
    std::uint64_t score = 0; // not capped
};

// The log after a successful run: the old log and the summary block.
std::string optimize_done_log(const std::string& old_log, const RunSummary& summary);

// The log after a failed run: the old log and the error block.
std::string optimize_error_log(const std::string& old_log, const AppError& error);

} // namespace app
