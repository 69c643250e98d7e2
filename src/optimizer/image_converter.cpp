#include "optimizer/image_converter.h"

#include "core/file_bytes.h"
#include "core/site_walk.h"
#include "core/size_text.h"
#include "core/text_checks.h"

#include <algorithm>
#include <fmt/format.h>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vips/vips8>
#include <webp/encode.h>

#include <vips/vector.h> // after vips8: it uses the types vips.h declares

namespace app {
namespace {

struct Variant {
    int width;
    int height;
    std::string_view suffix;
};

bool vips_ready() {
    static const bool ready = [] {
        if (VIPS_INIT("velmora") != 0) {
            return false;
        }
        // Images are converted one per worker thread; the operation cache would keep
        // decoded images alive after their worker has moved on.
        vips_cache_set_max(0);
        vips_concurrency_set(1);
        // No run-time compiled vector code: liborc's code memory breaks when one worker
        // frees a resize's compiled code while another compiles its own (crashes in
        // orc_code_free and orc_code_allocate_codemem, about one per hundred one-click runs).
        // The plain code resizes at half the speed, a small part of an image's time beside
        // decoding and encoding.
        vips_vector_set_enabled(FALSE);
        return true;
    }();
    return ready;
}

vips::VImage to_srgb8(vips::VImage image);
vips::VImage upright(vips::VImage image);

// libvips' reason on one line: its messages are lines of their own.
std::string vips_error_text(const vips::VError& error) {
    std::string text;
    std::string_view rest = error.what();
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string line = text_checks::trimmed(rest.substr(0, end));
        if (!line.empty()) {
            text += text.empty() ? line : "; " + line;
        }
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return text.empty() ? "图片解码失败" : text;
}

// libvips keeps one error buffer for the whole process, and clearing it wipes every thread's
// text. Conversions run side by side under a shared hold of this lock and never read or clear
// the buffer; one that failed in libvips runs again under the exclusive hold, where the
// buffer holds its own reason alone.
std::shared_mutex& vips_error_lock() {
    static std::shared_mutex lock;
    return lock;
}

// What the user reads for a file libvips cannot decode; the library's own words ("VipsJpeg:
// Premature end of input file") go to the program's log.
constexpr std::string_view undecodable_reason = "图片文件不完整或已损坏";

// WebP's largest side, and a pixel budget that keeps one decoded image near 400 MB.
constexpr int webp_max_side = 16383;
constexpr std::uint64_t max_pixels = 100'000'000;

// Decodes the whole image, checking its size from the header first so that a small file
// that claims a huge picture is refused before any pixel is decoded. A truncated file is an
// error, not a picture with a grey end.
Result<vips::VImage> decode(const std::string& bytes) {
    vips::VImage header =
        vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                      vips::VImage::option()
                                          ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                          ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    const int width = header.width();
    const int height = header.height();
    if (width > webp_max_side || height > webp_max_side ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > max_pixels) {
        return fail(AppError::image(fmt::format("图片尺寸过大 ({}×{})", width, height)));
    }
    return upright(to_srgb8(header).copy_memory());
}

struct OutputName {
    std::string folder; // relative folder with a trailing "/", or empty
    std::string extension;
};

OutputName output_name_parts(const ImageEntry& entry, const ImageSettings& settings) {
    const std::filesystem::path relative(entry.relative);
    std::string folder = relative.parent_path().generic_string();
    if (!folder.empty()) {
        folder += '/';
    }
    std::string extension = "webp";
    if (!writes_webp(settings.output_format)) {
        extension = site_walk::extension_of(relative);
        if (extension.empty()) {
            extension = "png";
        }
    }
    return {folder, extension};
}

std::vector<std::string> file_names(const std::string& stem, const OutputName& name,
                                    bool responsive) {
    std::vector<std::string> names{fmt::format("{}{}.{}", name.folder, stem, name.extension)};
    if (responsive) {
        names.push_back(fmt::format("{}{}-1x.{}", name.folder, stem, name.extension));
    }
    return names;
}

// A print file as browsers draw it: through its own colour profile when it has one; without
// one, by the plain formula, each colour channel times the black one (a generic print
// profile would give other colours than every browser shows for the same file).
vips::VImage cmyk_as_browsers_draw_it(const vips::VImage& image) {
    if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
        return image.icc_transform("srgb", vips::VImage::option()
                                               ->set("input_profile", "cmyk")
                                               ->set("embedded", true)
                                               ->set("depth", 8));
    }
    // libvips gives ink amounts (0 is no ink); an 8-bit channel's light is 255 minus its ink.
    const vips::VImage light =
        (image.extract_band(0, vips::VImage::option()->set("n", 4)) * -1.0 + 255.0)
            .cast(VIPS_FORMAT_UCHAR);
    const vips::VImage black = light[3];
    const vips::VImage rgb = light.extract_band(0, vips::VImage::option()->set("n", 3));
    return (rgb * black / 255.0)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Decoded pixels in 8-bit sRGB with or without alpha: CMYK, 16-bit, grey and palette
// images all arrive in this form.
vips::VImage to_srgb8(vips::VImage image) {
    if (image.interpretation() == VIPS_INTERPRETATION_CMYK) {
        image = cmyk_as_browsers_draw_it(image);
    }
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) {
        image = image.cast(VIPS_FORMAT_UCHAR);
    }
    if (image.bands() > 4) {
        image = image.extract_band(0, vips::VImage::option()->set("n", 4));
    }
    return image;
}

// Cameras store many photos sideways with an orientation tag that browsers honour; a WebP
// file written from the pixels carries no tag, so the pixels themselves are turned upright.
vips::VImage upright(vips::VImage image) {
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0 || image.get_int(VIPS_META_ORIENTATION) <= 1) {
        return image;
    }
    return image.autorot().copy_memory();
}

// Lanczos3 to exactly width × height, with alpha premultiplied so that transparent pixels
// do not bleed their colour into the edges.
vips::VImage resample(const vips::VImage& image, int width, int height) {
    if (image.width() == width && image.height() == height) {
        return image;
    }
    const bool alpha = image.has_alpha();
    vips::VImage source = alpha ? image.premultiply() : image;
    vips::VImage resized =
        source.resize(static_cast<double>(width) / image.width(),
                      vips::VImage::option()
                          ->set("vscale", static_cast<double>(height) / image.height())
                          ->set("kernel", VIPS_KERNEL_LANCZOS3)
                          ->set("gap", 0.0));
    if (resized.width() != width || resized.height() != height) {
        resized = resized.embed(0, 0, width, height,
                                vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    if (alpha) {
        resized = resized.unpremultiply();
    }
    return resized.cast(VIPS_FORMAT_UCHAR);
}

// Encodes the pixels where they lie: a memory image is handed to the encoder as it is, so no
// second full-size copy of the picture is made.
Result<std::string> encode_variant_webp(vips::VImage image, std::uint8_t quality) {
    if (image.bands() != 3 && image.bands() != 4) {
        return fail(AppError::image(fmt::format("不支持的通道数: {}", image.bands())));
    }
    image = image.copy_memory(); // a memory image stays where it is
    return encode_webp(static_cast<const std::uint8_t*>(image.data()), image.width(),
                       image.height(), image.bands(), quality);
}

std::uint64_t size_or_zero(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// Widths of the files written for one image; 0 where none was written.
struct WrittenWidths {
    std::uint32_t full = 0;
    std::uint32_t half = 0;
};

// One attempt at the image's files; `in_vips` tells whether a failure came from libvips. A
// file that cannot be decoded fails with the plain reason and leaves the library's words in
// `conversion.decode_failure`.
VoidResult try_convert_variants(const ImageTask& task, const ImageSettings& settings,
                                ImageConversion& conversion, WrittenWidths& widths, bool& in_vips) {
    std::error_code error;
    conversion.source_size = std::filesystem::file_size(task.entry.path, error);
    if (error) {
        return fail(AppError::from_io(task.entry.path, error));
    }
    auto bytes = file_bytes::read(task.entry.path);
    if (!bytes) {
        return fail(bytes.error());
    }
    if (!vips_ready()) {
        return fail(AppError::image("图片库初始化失败"));
    }
    vips::VImage decoded;
    try {
        auto decoded_or = decode(*bytes);
        if (!decoded_or) {
            return fail(decoded_or.error());
        }
        decoded = std::move(*decoded_or);
    } catch (const vips::VError& vips_error) {
        in_vips = true;
        conversion.decode_failure = vips_error_text(vips_error);
        return fail(AppError::image(std::string(undecodable_reason)));
    }
    bytes->clear();
    bytes->shrink_to_fit();
    try {
        const OutputName name = output_name_parts(task.entry, settings);
        const std::filesystem::path folder = settings.output_dir / name.folder;
        std::filesystem::create_directories(folder, error);
        if (error) {
            return fail(AppError::from_io(folder, error));
        }
        std::vector<Variant> variants{{decoded.width(), decoded.height(), ""}};
        if (settings.generate_responsive) {
            variants.push_back({decoded.width() / 2, decoded.height() / 2, "-1x"});
        }
        for (const Variant& variant : variants) {
            if (variant.width == 0 || variant.height == 0) {
                continue;
            }
            const vips::VImage pixels = resample(decoded, variant.width, variant.height);
            const std::filesystem::path file =
                folder / fmt::format("{}{}.{}", task.output_stem, variant.suffix, name.extension);
            if (writes_webp(settings.output_format)) {
                auto encoded = encode_variant_webp(pixels, settings.image_quality);
                if (!encoded) {
                    return fail(encoded.error());
                }
                if (auto written = file_bytes::write(file, *encoded); !written) {
                    return written;
                }
                ++conversion.webp_count;
            } else {
                if (vips_foreign_find_save(file.c_str()) == nullptr) {
                    return fail(AppError::image(
                        fmt::format("没有可写出 .{} 格式的编码器", name.extension)));
                }
                pixels.write_to_file(file.c_str());
            }
            conversion.written_size += size_or_zero(file);
            (variant.suffix.empty() ? widths.full : widths.half) =
                static_cast<std::uint32_t>(variant.width);
        }
    } catch (const vips::VError& vips_error) {
        in_vips = true;
        return fail(AppError::image(vips_error_text(vips_error)));
    }
    return {};
}

VoidResult convert_variants(const ImageTask& task, const ImageSettings& settings,
                            ImageConversion& conversion, WrittenWidths& widths) {
    bool in_vips = false;
    {
        const std::shared_lock side_by_side(vips_error_lock());
        auto converted = try_convert_variants(task, settings, conversion, widths, in_vips);
        if (converted || !in_vips) {
            return converted;
        }
    }
    const std::unique_lock alone(vips_error_lock());
    vips_error_clear();
    conversion = ImageConversion{};
    widths = WrittenWidths{};
    auto converted = try_convert_variants(task, settings, conversion, widths, in_vips);
    vips_error_clear();
    return converted;
}

// True when the static copy writes `file` (output-relative) from the site's own files: a
// converted image must not replace, say, a WebP the site already ships under that name.
bool copied_from_site(const ImageEntry& entry, const std::string& file) {
    const std::filesystem::path relative(entry.relative);
    std::filesystem::path root = entry.path;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        root = root.parent_path();
    }
    const std::filesystem::path source = root / file;
    std::error_code ignored;
    return !is_raster_image(source) && std::filesystem::exists(source, ignored);
}

} // namespace

bool writes_webp(const std::string& output_format) {
    return output_format == "webp" || output_format == "avif" || output_format == "both";
}

std::vector<ImageTask> plan_image_tasks(std::vector<ImageEntry> images,
                                        const ImageSettings& settings) {
    std::set<std::string> claimed;
    std::vector<ImageTask> tasks;
    tasks.reserve(images.size());
    for (auto& entry : images) {
        const OutputName name = output_name_parts(entry, settings);
        std::string own_stem = std::filesystem::path(entry.relative).stem().string();
        if (own_stem.empty()) {
            own_stem = "image";
        }
        const std::string source_extension =
            site_walk::extension_of(std::filesystem::path(entry.relative));
        std::string stem = own_stem;
        for (int attempt = 1;; ++attempt) {
            const auto names = file_names(stem, name, settings.generate_responsive);
            const bool taken = std::any_of(names.begin(), names.end(), [&](const auto& file) {
                return claimed.contains(file) || copied_from_site(entry, file);
            });
            if (!taken) {
                claimed.insert(names.begin(), names.end());
                break;
            }
            stem = own_stem + "-" + (source_extension.empty() ? "image" : source_extension);
            if (attempt > 1) {
                stem += fmt::format("-{}", attempt);
            }
        }
        tasks.push_back({std::move(entry), std::move(stem)});
    }
    return tasks;
}

ImageConversion convert_image(const ImageTask& task, const ImageSettings& settings) {
    ImageConversion conversion;
    const std::string& relative = task.entry.relative;
    // A control character in a name cannot start a log line of its own.
    const auto shown = [](std::string_view name) { return text_checks::escape_controls(name); };
    WrittenWidths widths;
    auto converted = convert_variants(task, settings, conversion, widths);
    if (!converted) {
        std::string decode_failure = std::move(conversion.decode_failure);
        conversion = ImageConversion{};
        conversion.decode_failure = std::move(decode_failure);
        conversion.log_lines.push_back(
            fmt::format("  [跳过] {}: {}\n", shown(relative), converted.error().to_string()));
    } else {
        conversion.converted = true;
        if (conversion.webp_count > 0) {
            const OutputName name = output_name_parts(task.entry, settings);
            ImageRef ref{fmt::format("{}{}.webp", name.folder, task.output_stem), widths.full,
                         std::nullopt};
            if (widths.half > 0) {
                ref.half_size = ImageRef::HalfSize{
                    fmt::format("{}{}-1x.webp", name.folder, task.output_stem), widths.half};
            }
            conversion.map_entry = std::move(ref);
        }
        conversion.log_lines.push_back(fmt::format("  [OK] {} ({} → {})\n", shown(relative),
                                                   size_text(conversion.source_size),
                                                   size_text(conversion.written_size)));
    }
    // Pages keep naming an image that failed, so its source goes to the output unchanged. A
    // source that a WebP file replaced is published by the run only where the output still
    // names it (a style sheet, a social card); one re-encoded in its own format is replaced.
    if (!converted) {
        auto copied = copy_file_into_place(task.entry.path, settings.output_dir / relative);
        if (!copied) {
            conversion.log_lines.push_back(
                fmt::format("  [失败] {}: {}\n", shown(relative), copied.error().message()));
        }
    }
    return conversion;
}

Result<std::string> encode_webp(const std::uint8_t* pixels, int width, int height, int channels,
                                std::uint8_t quality) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) {
        return fail(AppError::image("WebP 编码器版本不匹配"));
    }
    config.lossless = 0;
    config.alpha_compression = 1;
    // The encoder rejects anything above 100; a stored setting may hold up to 255.
    config.quality = static_cast<float>(std::min<std::uint8_t>(quality, 100));
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) {
        return fail(AppError::image("WebP 编码器版本不匹配"));
    }
    // Lossy encoding works on YUV: importing straight into it gives the same file as an ARGB
    // picture converted later, without holding a 4-byte copy of every pixel meanwhile.
    picture.use_argb = 0;
    picture.width = width;
    picture.height = height;
    const int imported = channels == 4 ? WebPPictureImportRGBA(&picture, pixels, 4 * width)
                                       : WebPPictureImportRGB(&picture, pixels, 3 * width);
    if (!imported) {
        WebPPictureFree(&picture);
        return fail(AppError::image("WebP 像素导入失败（内存不足）"));
    }
    if (!WebPValidateConfig(&config)) {
        WebPPictureFree(&picture);
        return fail(AppError::image("WebP 编码参数无效"));
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const int encoded = WebPEncode(&config, &picture);
    const WebPEncodingError error_code = picture.error_code;
    WebPPictureFree(&picture);
    if (!encoded) {
        WebPMemoryWriterClear(&writer);
        return fail(AppError::image(
            fmt::format("WebP 编码失败 (错误码 {})", static_cast<int>(error_code))));
    }
    std::string bytes(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPMemoryWriterClear(&writer);
    return bytes;
}

} // namespace app
