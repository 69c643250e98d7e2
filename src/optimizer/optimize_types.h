#pragma once

#include "core/error.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace app {

// What one optimiser run is asked to do: a snapshot of the folders and the page's settings.
// The UI controller keeps the window and database handles beside it; the run needs neither.
struct OptimizeJob {
    std::filesystem::path input_dir;
    std::filesystem::path output_dir;
    std::string output_format = "webp"; // "webp", "avif" and "both" all write WebP
    std::string site_url;
    std::uint64_t inline_threshold = 2048;
    bool generate_responsive = true;
    bool seo_enhancement = true;
    bool inline_small_images = true;
    std::uint8_t image_quality = 80;
    std::string record_input_dir; // the input folder exactly as typed
};

// One progress event, sent before its item (an image or a page) is processed.
struct OptimizeProgress {
    std::string file_name;
    std::uint64_t index = 0; // 1-based position in its stage
    std::uint64_t total = 0;
};

// Why a run published sources beside their WebP files: how many of them each kind of output
// file still names (a source named by several kinds counts in each).
struct KeptSourceNamers {
    std::uint64_t style_sheets = 0;
    std::uint64_t pages = 0;
    std::uint64_t share_tags = 0;  // a page's og:image or twitter:image
    std::uint64_t other_files = 0; // scripts, manifests and other text files

    friend bool operator==(const KeptSourceNamers&, const KeptSourceNamers&) = default;
};

struct OptimizeStats {
    std::uint64_t pages_found = 0;
    std::uint64_t images_found = 0;
    std::uint64_t images_converted = 0;
    std::uint64_t alts_added = 0;
    std::uint64_t seo_score = 0;
    std::uint64_t source_size = 0; // bytes of the converted images' sources
    // Bytes of every image file written for them: their WebP files, and the sources published
    // beside them because the output still names them.
    std::uint64_t new_size = 0;
    std::uint64_t files_written = 0;
    // The site's files that were not converted or not written: images and pages that failed,
    // hidden files and links leading out of the site.
    std::uint64_t items_skipped = 0;
    // The site's files that reached the output: pages written, images converted, other files
    // copied. With `items_skipped` they add up to the folder scan's total.
    std::uint64_t items_processed = 0;
    std::uint64_t sources_kept = 0; // converted images whose source is published too
    KeptSourceNamers kept_named_by{};

    friend bool operator==(const OptimizeStats&, const OptimizeStats&) = default;
};

struct OptimizeResult {
    Result<OptimizeStats> outcome;
    std::string record_input_dir;
};

// Where a run reports. Every call comes from the thread that runs the optimiser, in the
// order of the run; an adapter posts each one on to the UI thread.
class OptimizeSink {
public:
    virtual ~OptimizeSink() = default;
    virtual void log_line(std::string line) = 0;
    virtual void image_progress(OptimizeProgress progress) = 0;
    virtual void html_progress(OptimizeProgress progress) = 0;
    virtual void done() = 0;
    virtual void result(OptimizeResult result) = 0;
};

} // namespace app
