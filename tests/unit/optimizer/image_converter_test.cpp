/*
 * Runs the image stage on small pictures generated in a temporary folder and checks the files
 * written, the map from source to WebP, the counters and the reported events. Most tests go
 * through one helper that collects the images under "in" and converts them into "out"; a few call
 * the name planning or the encoder directly. Results are judged by reading sizes or pixels back
 * from the output, so a file with the right name but the wrong picture is noticed.
 */
#include "core/size_text.h"
#include "optimizer/image_converter.h"
#include "optimizer/image_stage.h"

#include "support/image_fixtures.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <vips/vips.h>
#include <webp/encode.h>

#include <vips/vector.h> // after vips.h: it uses the types vips.h declares

using namespace app;

namespace {

// The output folder lies beside "in" within the same temporary directory, so the collection of
// sources does not pick up files written by an earlier run.
ImageSettings settings_for(const TempDir& out, bool responsive = true,
                           std::string format = "webp") {
    return {out / "out", std::move(format), responsive, 80};
}

// Everything one run reports. The stage writes into these objects, so a test that compares two
// runs needs one for each.
struct StageRun {
    RecordingSink sink;
    OptimizeStats stats;
    ImageMap map;
};

// Returns void and fills its first argument because ASSERT_TRUE can only be used in a function
// that returns void. A failed assertion leaves this helper alone and not the test, whose own
// checks then run on an empty result.
void run_stage(StageRun& run, const TempDir& site, const ImageSettings& settings,
               unsigned workers = 0) {
    std::vector<ImageEntry> images;
    ASSERT_TRUE(collect_raster_images(site / "in", site / "in", images));
    run_image_stage(images, settings, run.sink, run.stats, run.map, workers);
}

std::uint64_t size_of(const std::filesystem::path& path) {
    return std::filesystem::file_size(path);
}

} // namespace

TEST(ImageConverter, WritesFullAndHalfSizeWebpAndTheMapEntry) {
    TempDir dir;
    write_test_image(dir / "in" / "img" / "photo.JPG", 1200, 801);
    StageRun run;
    run_stage(run, dir, settings_for(dir));

    const auto full = dir / "out" / "img" / "photo.webp";
    const auto half = dir / "out" / "img" / "photo-1x.webp";
    // Half sizes are rounded down: 1200x801 gives 600x400.
    EXPECT_EQ(webp_size(full), (WebpSize{1200, 801}));
    EXPECT_EQ(webp_size(half), (WebpSize{600, 400}));
    // The source is the run's to publish, only where the output still names it.
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "img" / "photo.JPG"));

    const ImageRef* ref = run.map.find("img/photo.JPG");
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->webp_path, "img/photo.webp");
    // The srcset widths are the real pixel widths of the two files, smaller one first, and the
    // largest width also caps the sizes value.
    EXPECT_EQ(ref->srcset(), "img/photo-1x.webp 600w, img/photo.webp 1200w");
    EXPECT_EQ(ref->sizes(), "(max-width: 1200px) 100vw, 1200px");

    // The source counts once although two files come from it, while the written bytes are the sum
    // of both. The log line must show these same totals.
    const std::uint64_t source = size_of(dir / "in" / "img" / "photo.JPG");
    const std::uint64_t written = size_of(full) + size_of(half);
    EXPECT_EQ(run.stats, (OptimizeStats{0, 0, 1, 0, 0, source, written, 2, 0, 1}));
    const std::vector<std::string> events{
        "image 1/1 img/photo.JPG",
        fmt::format("log   [OK] img/photo.JPG ({} → {})\n", size_text(source), size_text(written))};
    EXPECT_EQ(run.sink.events, events);
}

// liborc's code memory breaks when one worker frees a resize's compiled code while another
// compiles its own: a crash about once per hundred one-click runs, and within seconds with
// eight threads resizing small images in a loop. The stage runs without that code.
TEST(ImageConverter, WorkersResizeWithoutTheLibrarysRunTimeCompiledCode) {
    TempDir dir;
    for (int index = 0; index < 8; ++index) {
        write_test_image(dir / "in" / fmt::format("p{}.png", index), 640 + index, 480);
    }
    // Eight images and eight workers let the resizes overlap. The final check on the library's
    // switch is the dependable part, since a crash that depends on timing may not show up in a
    // single run.
    StageRun run;
    run_stage(run, dir, settings_for(dir), 8);
    EXPECT_EQ(run.stats.images_converted, 8u);
    EXPECT_EQ(run.stats.files_written, 16u); // each at full and at half size
    EXPECT_FALSE(vips_vector_isenabled());
}

TEST(ImageConverter, DecodesByContentWhateverTheExtensionSays) {
    TempDir dir;
    // Written under a .png name and then renamed, which leaves PNG data behind a .jpg extension. A
    // decoder chosen by extension would fail on it.
    write_test_image(dir / "in" / "really-a-png.png", 64, 48, true);
    std::filesystem::rename(dir / "in" / "really-a-png.png", dir / "in" / "shot.jpg");
    write_test_image(dir / "in" / "old.bmp", 31, 17);
    StageRun run;
    run_stage(run, dir, settings_for(dir));
    EXPECT_EQ(webp_size(dir / "out" / "shot.webp"), (WebpSize{64, 48}));
    EXPECT_EQ(webp_size(dir / "out" / "old.webp"), (WebpSize{31, 17}));
    // Both sides are odd and round down: 31x17 becomes 15x8.
    EXPECT_EQ(webp_size(dir / "out" / "old-1x.webp"), (WebpSize{15, 8}));
    EXPECT_EQ(run.stats.images_converted, 2u);
}

// A srcset naming the half-size file that was never written would be a broken reference.
TEST(ImageConverter, OnePixelWideImageGetsNoHalfSizeFileAndNoSrcset) {
    TempDir dir;
    write_test_image(dir / "in" / "line.png", 1, 40);
    StageRun run;
    run_stage(run, dir, settings_for(dir));
    EXPECT_EQ(webp_size(dir / "out" / "line.webp"), (WebpSize{1, 40}));
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "line-1x.webp"));
    EXPECT_EQ(run.stats.files_written, 1u);
    // The image is still in the map with its full-size WebP; just the srcset is empty, because
    // half of one pixel rounds down to zero.
    EXPECT_FALSE(run.map.find("line.png")->srcset());
}

// Any format other than "webp" keeps the source's own format, so asking for "png" still writes
// photo.jpg and its half-size copy. Since the names in the pages stay valid, no map entry is
// needed. The image counts as converted, but files_written stays at zero in this mode.
TEST(ImageConverter, OtherOutputFormatReencodesInTheSourceFormatWithoutMapEntry) {
    TempDir dir;
    write_test_image(dir / "in" / "photo.jpg", 80, 60);
    StageRun run;
    run_stage(run, dir, settings_for(dir, true, "png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "photo.jpg"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "photo-1x.jpg"));
    EXPECT_EQ(run.map.size(), 0u);
    EXPECT_EQ(run.stats.images_converted, 1u);
    EXPECT_EQ(run.stats.files_written, 0u);
}

TEST(ImageConverter, ParallelStageReportsExactlyWhatASerialOneDoes) {
    TempDir dir;
    // Twelve images spread over three folders, from 40x30 up to 447x283 and every other one with
    // alpha, take different times to convert, so eight workers tend to finish out of order. The
    // broken file adds a failure whose message must also appear at its proper place.
    for (int i = 0; i < 12; ++i) {
        write_test_image(dir / "in" / fmt::format("p{}", i % 3) / fmt::format("i{}.png", i),
                         40 + 37 * i, 30 + 23 * i, i % 2 == 0);
    }
    write_file(dir / "in" / "broken.png", "not a picture");
    StageRun serial;
    run_stage(serial, dir, settings_for(dir), 1);
    // Read before the second run, which writes to the same output folder and replaces this file.
    // Image 4 lies in p1 because 4 % 3 is 1.
    const auto serial_tree = read_file(dir / "out" / "p1" / "i4.webp");
    StageRun parallel;
    run_stage(parallel, dir, settings_for(dir), 8);
    EXPECT_EQ(parallel.sink.events, serial.sink.events);
    EXPECT_EQ(parallel.stats, serial.stats);
    // Twelve and not thirteen: the broken file gets no entry.
    EXPECT_EQ(parallel.map.size(), 12u);
    EXPECT_EQ(read_file(dir / "out" / "p1" / "i4.webp"), serial_tree);
}

TEST(ImageConverter, SidewaysPhotoIsTurnedUpright) {
    TempDir dir;
    const auto photo = dir / "in" / "phone.jpg";
    write_test_image(photo, 40, 30);
    // As a phone camera stores a portrait shot: landscape pixels, orientation tag 6.
    vips::VImage shot = vips::VImage::new_from_file(photo.c_str()).copy_memory();
    // Sets only the tag; the pixels remain 40x30. They were copied to memory beforehand because
    // libvips reads files lazily, and the next statement writes to the very file they come from.
    shot.set(VIPS_META_ORIENTATION, 6);
    shot.write_to_file(photo.c_str());
    StageRun run;
    run_stage(run, dir, settings_for(dir));
    // Tag 6 means a quarter turn, so width and height change places, and the half size is taken
    // from the turned picture: 30x40 gives 15x20.
    EXPECT_EQ(webp_size(dir / "out" / "phone.webp"), (WebpSize{30, 40}));
    EXPECT_EQ(webp_size(dir / "out" / "phone-1x.webp"), (WebpSize{15, 20}));
}

// --- Images that fail, clashing names, out-of-range settings -------------------------------

TEST(ImageConverterFaults, AnImageThatFailsIsCopiedUnchanged) {
    TempDir dir;
    write_file(dir / "in" / "img" / "broken.jpg", "not a jpeg");
    StageRun run;
    run_stage(run, dir, settings_for(dir));
    EXPECT_EQ(read_file(dir / "out" / "img" / "broken.jpg"), "not a jpeg");
    ASSERT_EQ(run.sink.events.size(), 2u);
    // Only the start is compared, as the rest of the message is the error text of the failed
    // processing.
    EXPECT_TRUE(run.sink.events[1].starts_with("log   [跳过] img/broken.jpg: 图片处理错误: "));
    // The fields not named here are zero, so the copied file counts neither as converted nor as
    // written.
    EXPECT_EQ(run.stats, (OptimizeStats{.items_skipped = 1}));
    EXPECT_EQ(run.map.size(), 0u);
}

TEST(ImageConverterFaults, TwoSourcesWithOneStemKeepBothImages) {
    TempDir dir;
    // Each source has its own size, which lets the size of the output tell which picture ended up
    // behind each map entry. Without separate names, a.png and a.jpg would both claim a.webp, and
    // the half size of a.png would claim a-1x.webp.
    write_test_image(dir / "in" / "a.png", 20, 20);
    write_test_image(dir / "in" / "a.jpg", 30, 30);
    write_test_image(dir / "in" / "a-1x.png", 40, 40); // would take a.png's half-size name
    StageRun run;
    run_stage(run, dir, settings_for(dir));
    std::vector<ImageEntry> images;
    ASSERT_TRUE(collect_raster_images(dir / "in", dir / "in", images));
    std::map<std::string, WebpSize> sizes_by_key;
    for (const auto& image : images) {
        const ImageRef* ref = run.map.find(image.relative);
        ASSERT_NE(ref, nullptr) << image.relative;
        sizes_by_key[image.relative] = webp_size(dir / "out" / ref->webp_path);
    }
    EXPECT_EQ(sizes_by_key["a.png"], (WebpSize{20, 20}));
    EXPECT_EQ(sizes_by_key["a.jpg"], (WebpSize{30, 30}));
    EXPECT_EQ(sizes_by_key["a-1x.png"], (WebpSize{40, 40}));
    // Three images at two sizes each; six files mean that no image was skipped.
    EXPECT_EQ(run.stats.files_written, 6u);
}

TEST(ImageConverterFaults, NamesOfLaterImagesFollowTheirExtension) {
    TempDir dir;
    ImageSettings settings = settings_for(dir);
    // Names are given in list order. "a" goes to a.png, so a.jpg adds its extension and becomes
    // "a-jpg"; that in turn is the natural name of a-jpg.png, which moves on to "a-jpg-png". The
    // image in folder b keeps "a", because names clash only within one folder.
    const auto tasks = plan_image_tasks({{"/s/a.png", "a.png"},
                                         {"/s/a.jpg", "a.jpg"},
                                         {"/s/a-jpg.png", "a-jpg.png"},
                                         {"/s/b/a.jpg", "b/a.jpg"}},
                                        settings);
    std::vector<std::string> stems;
    for (const auto& task : tasks) {
        stems.push_back(task.output_stem);
    }
    EXPECT_EQ(stems, (std::vector<std::string>{"a", "a-jpg", "a-jpg-png", "a"}));
}

TEST(ImageConverterFaults, AWebpTheSiteShipsIsNotReplacedByAConvertedImage) {
    TempDir dir;
    write_file(dir / "in" / "a.webp", "the site's own picture");
    write_file(dir / "in" / "a.png", "");
    // The list holds just a.png, so the planning has to notice a.webp on disk next to the source.
    // Nothing is decoded here, which is why an empty a.png will do.
    const auto tasks = plan_image_tasks({{dir / "in" / "a.png", "a.png"}}, settings_for(dir));
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].output_stem, "a-png");
}

TEST(ImageConverterFaults, QualityAboveOneHundredIsClamped) {
    TempDir dir;
    write_test_image(dir / "in" / "a.png", 50, 50);
    ImageSettings settings = settings_for(dir);
    // libwebp accepts a quality from 0 to 100 and refuses to encode beyond that, so without
    // clamping the image would end up skipped and not converted.
    settings.image_quality = 255;
    StageRun run;
    run_stage(run, dir, settings);
    EXPECT_EQ(webp_size(dir / "out" / "a.webp"), (WebpSize{50, 50}));
    EXPECT_EQ(run.stats.images_converted, 1u);
}

// A CMYK JPEG that carries its profile is drawn through it; the WebP shows the same colours.
// (Without a profile, browsers use the plain formula: tests/web/optimized_rendering_test.)
TEST(ImageConverter, CmykPhotoWithItsProfileKeepsItsColours) {
    TempDir dir;
    const std::vector<std::vector<double>> colours{
        {200, 40, 40}, {40, 160, 60}, {30, 60, 200}, {230, 200, 40}, {120, 120, 120}};
    vips::VImage picture;
    // Joins five flat 40x40 blocks into a 200x40 strip. Adding three numbers to the one-band black
    // image makes three bands of floats, hence the cast to bytes and the explicit sRGB tag before
    // the colour conversion.
    for (const auto& colour : colours) {
        vips::VImage block = vips::VImage::black(40, 40) + colour;
        picture = picture.is_null() ? block : picture.join(block, VIPS_DIRECTION_HORIZONTAL);
    }
    picture = picture.cast(VIPS_FORMAT_UCHAR)
                  .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const auto photo = dir / "in" / "print.jpg";
    std::filesystem::create_directories(photo.parent_path());
    picture.icc_export(vips::VImage::option()->set("output_profile", "cmyk"))
        .jpegsave(photo.c_str(), vips::VImage::option()->set("Q", 95));
    const vips::VImage cmyk = vips::VImage::new_from_file(photo.c_str());
    // These two checks guard the test itself: if the saved JPEG were not CMYK or had lost its
    // profile, the comparison below would no longer cover the case it is meant for.
    ASSERT_EQ(cmyk.interpretation(), VIPS_INTERPRETATION_CMYK);
    ASSERT_NE(cmyk.get_typeof(VIPS_META_ICC_NAME), 0u);

    StageRun run;
    run_stage(run, dir, settings_for(dir, false));
    // The reference is libvips' own conversion through the embedded profile, taken from the saved
    // JPEG and not from the original colours, so that losses from CMYK and from JPEG appear on
    // both sides.
    const vips::VImage expected =
        cmyk.icc_transform("srgb", vips::VImage::option()->set("embedded", true));
    const vips::VImage written = vips::VImage::new_from_file((dir / "out" / "print.webp").c_str())
                                     .extract_band(0, vips::VImage::option()->set("n", 3));
    for (size_t block = 0; block < colours.size(); ++block) {
        // Compares the inner 24x24 pixels of each block, leaving a margin of 8 where compression
        // blurs neighbouring colours together. Block 1 starts at x = 48 and ends before 72, well
        // within its range of 40 to 79.
        const int left = static_cast<int>(block) * 40 + 8;
        const auto want = expected.crop(left, 8, 24, 24).stats();
        const auto got = written.crop(left, 8, 24, 24).stats();
        for (int band = 1; band <= 3; ++band) {
            // stats(): row 0 holds all bands, row n band n; column 4 is the mean.
            EXPECT_NEAR(got(4, band)[0], want(4, band)[0], 4.0)
                << "block " << block << " band " << band;
        }
    }
}

// The encoder is fed RGB or RGBA rows straight into its YUV picture; the file must be the one
// the ARGB picture of libwebp's plain RGBA path gives.
TEST(ImageConverter, EncodingStraightToYuvGivesTheSameFileAsTheArgbPath) {
    for (const bool alpha : {false, true}) {
        TempDir dir;
        write_test_image(dir / "a.png", 97, 61, alpha);
        const vips::VImage image = vips::VImage::new_from_file((dir / "a.png").c_str());
        // The reference path imports RGBA, so an opaque picture gets an alpha band of 255. The
        // files can match only if such an alpha leaves no trace in the output.
        const vips::VImage rgba = alpha ? image : image.bandjoin_const({255});
        size_t size = 0;
        void* rgba_pixels = rgba.write_to_memory(&size);

        WebPConfig config;
        ASSERT_TRUE(WebPConfigInit(&config));
        // The settings must equal those the encoder under test uses, as the files are compared
        // byte by byte.
        config.lossless = 0;
        config.alpha_compression = 1;
        config.quality = 80;
        WebPPicture picture;
        ASSERT_TRUE(WebPPictureInit(&picture));
        picture.use_argb = 1;
        picture.width = 97;
        picture.height = 61;
        // The stride is in bytes: 4 bands times 97 pixels, without padding.
        ASSERT_TRUE(
            WebPPictureImportRGBA(&picture, static_cast<const uint8_t*>(rgba_pixels), 4 * 97));
        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &writer;
        ASSERT_TRUE(WebPEncode(&config, &picture));
        // Copied before the clean-up, because the writer owns this memory and clearing it frees
        // the bytes. Freeing the picture does not release the writer's buffer, so both calls are
        // needed.
        const std::string argb_path(reinterpret_cast<const char*>(writer.mem), writer.size);
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
        g_free(rgba_pixels);

        // Brings the pixels into one continuous block in memory, which the encoder needs since it
        // takes a bare pointer. The band count, 3 or 4, tells it whether there is alpha.
        const vips::VImage own = image.copy_memory();
        const auto encoded =
            encode_webp(static_cast<const std::uint8_t*>(own.data()), 97, 61, own.bands(), 80);
        ASSERT_TRUE(encoded);
        EXPECT_EQ(*encoded, argb_path) << (alpha ? "with alpha" : "without alpha");
    }
}
