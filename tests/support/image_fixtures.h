#pragma once

#include <filesystem>
#include <string>
#include <vips/vips8>
#include <webp/decode.h>

#include "support/temp_dir.h"

// Writes a small generated picture (a colour gradient, optionally with alpha) in the format
// the file name's extension names, e.g. "photo.jpg", "logo.png", "pic.bmp".
inline void write_test_image(const std::filesystem::path& path, int width, int height,
                             bool alpha = false) {
    static const bool ready = VIPS_INIT("velmora-test") == 0;
    (void)ready;
    std::filesystem::create_directories(path.parent_path());
    vips::VImage xy = vips::VImage::xyz(width, height);
    vips::VImage red = xy[0] * (255.0 / std::max(1, width));
    vips::VImage green = xy[1] * (255.0 / std::max(1, height));
    vips::VImage image = red.bandjoin(green).bandjoin(vips::VImage::black(width, height) + 90);
    if (alpha) {
        image = image.bandjoin(vips::VImage::black(width, height) + 200);
    }
    image = image.cast(VIPS_FORMAT_UCHAR)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    image.write_to_file(path.c_str());
}

struct WebpSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const WebpSize&, const WebpSize&) = default;
};

// Width and height of a file that libwebp's own decoder decodes whole; 0 × 0 for anything it does
// not accept.
inline WebpSize webp_size(const std::filesystem::path& path) {
    const std::string bytes = read_file(path);
    WebpSize size;
    uint8_t* pixels = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                     &size.width, &size.height);
    if (pixels == nullptr) {
        return {};
    }
    WebPFree(pixels);
    return size;
}
