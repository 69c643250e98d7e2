#pragma once

#include "core/error.h"
#include "optimizer/image_refs.h"
#include "optimizer/site_files.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct ImageSettings {
    std::filesystem::path output_dir;
    std::string output_format = "webp";
    bool generate_responsive = true;
    std::uint8_t image_quality = 80;
};

// One image with the stem its files are written under (its own stem unless another image
// of the same folder claimed that name first).
struct ImageTask {
    ImageEntry entry;
    std::string output_stem;
};

// What converting one image did; the stage applies it to the run in list order.
struct ImageConversion {
    std::vector<std::string> log_lines;
    bool converted = false;
    std::uint64_t source_size = 0;
    std::uint64_t written_size = 0;
    std::uint64_t webp_count = 0;
    std::optional<ImageRef> map_entry; // under the key `entry.relative`
    // The image library's own words when the file could not be decoded (the log line for the
    // user gives a plain reason); empty otherwise.
    std::string decode_failure;
};

// True when `output_format` asks for WebP files ("webp", "avif" or "both").
bool writes_webp(const std::string& output_format);

// Output stems for the images in list order, so that no image writes a file another one
// writes: a later image whose files are taken gets "{stem}-{extension}" ("a-jpg").
std::vector<ImageTask> plan_image_tasks(std::vector<ImageEntry> images,
                                        const ImageSettings& settings);

// Decodes, resamples and writes one image's files (the source itself is the run's to publish
// where the output still names it). Safe to call from several threads for different tasks.
// An image that cannot be converted is copied unchanged.
ImageConversion convert_image(const ImageTask& task, const ImageSettings& settings);

// Lossy WebP of 8-bit RGB or RGBA pixels (`channels` 3 or 4, rows without padding); quality
// is clamped to 0–100.
Result<std::string> encode_webp(const std::uint8_t* pixels, int width, int height, int channels,
                                std::uint8_t quality);

} // namespace app
