// Times the optimiser's image stage against cwebp run with one process per core over the
// same generated photos, and prints both times and their ratio.
#include "core/allocator_setup.h"
#include "optimizer/image_stage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vips/vips8>

namespace fs = std::filesystem;

namespace {

// Defaults for a run without arguments. The worker count is used twice, as the thread count of the
// image stage and as the process count of cwebp, so both sides get the same parallelism.
struct Options {
    fs::path work_dir = "bench-work";
    int images = 200;
    int quality = 80;
    int runs = 3;
    unsigned workers = 8;
};

// Takes the stage's reports and drops them, so that no printing or drawing is counted in the
// measured time.
class DiscardingSink : public app::OptimizeSink {
public:
    void log_line(std::string) override {}
    void image_progress(app::OptimizeProgress) override {}
    void html_progress(app::OptimizeProgress) override {}
    void done() override {}
    void result(app::OptimizeResult) override {}
};

// A picture with the structure of a photo: soft shapes and gradients with fine grain, so
// the encoders do realistic work (flat or pure-noise images would flatter either side).
vips::VImage photo_like(int width, int height, unsigned seed) {
    // The seed alone decides the picture, so the same index gives the same pixels whichever thread
    // makes it.
    std::mt19937 random(seed);
    const int cell = 48;
    std::vector<vips::VImage> bands;
    for (int band = 0; band < 3; ++band) {
        // One noise pixel per 48-pixel cell, enlarged below into a soft patch. The two extra cells
        // guarantee that the enlarged band covers the crop: a width of 1000 gives 20 + 2 cells, or
        // 1056 pixels. Each band draws its own mean (80 to 169) and seed, so the patches differ in
        // colour and not just in brightness.
        vips::VImage coarse =
            vips::VImage::gaussnoise(width / cell + 2, height / cell + 2,
                                     vips::VImage::option()
                                         ->set("mean", 80.0 + random() % 90)
                                         ->set("sigma", 45.0)
                                         ->set("seed", static_cast<int>(random() % 100000)));
        vips::VImage smooth =
            coarse.resize(cell, vips::VImage::option()->set("kernel", VIPS_KERNEL_CUBIC));
        bands.push_back(smooth.crop(0, 0, width, height));
    }
    // A single band of grain, which libvips adds to all three colour bands alike, so it changes
    // brightness and leaves the hue mostly alone.
    vips::VImage grain =
        vips::VImage::gaussnoise(width, height,
                                 vips::VImage::option()
                                     ->set("mean", 0.0)
                                     ->set("sigma", 6.0)
                                     ->set("seed", static_cast<int>(random() % 100000)));
    vips::VImage image = bands[0].bandjoin(bands[1]).bandjoin(bands[2]) + grain;
    // The sum is in floating point and can leave 0 to 255; the cast clips it to bytes. The copy
    // then marks the three bands as sRGB for the encoders.
    return image.cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Fills the folder once and reuses it on later runs. The marker carries the count, so asking for
// 50 images after a run with 200 finds no marker, empties the folder and starts afresh.
void generate_images(const fs::path& folder, int count) {
    const fs::path marker = folder / fmt::format(".complete-{}", count);
    if (fs::exists(marker)) {
        return;
    }
    fs::remove_all(folder);
    fs::create_directories(folder);
    fmt::print("generating {} photo-like images in {} ...\n", count, folder.string());
    std::atomic<int> next = 0;
    auto work = [&] {
        // Each thread takes the next free index until they run out. Which thread gets which index
        // does not matter, because size, format and content depend on the index alone.
        for (int i = next++; i < count; i = next++) {
            std::mt19937 random(static_cast<unsigned>(i) * 7919u + 17u);
            const double megapixels = 1.0 + (random() % 1101) / 100.0; // 1 to 12
            const double aspect = (random() % 2 == 0) ? 4.0 / 3.0 : 3.0 / 2.0;
            // Width and height follow from area and aspect: 6 megapixels at 3:2 give
            // sqrt(9,000,000) = 3000 wide and 6,000,000 / 3000 = 2000 high. About a third are then
            // turned to portrait.
            int width = static_cast<int>(std::sqrt(megapixels * 1e6 * aspect));
            int height = static_cast<int>(megapixels * 1e6 / width);
            if (random() % 3 == 0) {
                std::swap(width, height);
            }
            const vips::VImage image = photo_like(width, height, static_cast<unsigned>(i));
            const bool png = i % 4 == 3; // a quarter PNG, the rest JPEG
            const fs::path file = folder / fmt::format("photo-{:03}.{}", i, png ? "png" : "jpg");
            if (png) {
                image.pngsave(file.c_str());
            } else {
                image.jpegsave(file.c_str(), vips::VImage::option()->set("Q", 90));
            }
        }
    };
    std::vector<std::jthread> threads;
    // hardware_concurrency may return 0 when the number of cores is unknown, so at least one
    // thread is started.
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
        threads.emplace_back(work);
    }
    // Destroying the jthreads joins them. This has to come before the marker is written, so that
    // the marker stands only beside a full set; an interrupted generation leaves none and is
    // repeated.
    threads.clear();
    std::ofstream(marker) << "done\n";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Resident memory of this process in MiB, from /proc/self/status ("VmRSS", "VmHWM").
double resident_mib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon must follow the name directly, so a longer field name with the same beginning
        // does not match. For "VmHWM:  204800 kB" atof skips the blanks, stops at the unit and the
        // result is 200 MiB.
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::atof(line.c_str() + field.size() + 1) / 1024.0;
        }
    }
    // Reached when the file or the field does not exist; the memory figures then read 0 and the
    // timing still works.
    return 0;
}

// Starts a new peak: the kernel's high-water mark is reset to the current resident size.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct StageRun {
    double seconds = 0;
    double peak = 0;  // MiB resident at most during the stage
    double after = 0; // MiB resident once it returned
};

// Runs the stage once into a new output folder. The peak is reset first, so the high-water mark
// belongs to this run and not to the image generation or an earlier run.
StageRun run_image_stage(const std::vector<app::ImageEntry>& images, const fs::path& out,
                         int quality, unsigned workers) {
    fs::remove_all(out);
    reset_peak();
    const app::ImageSettings settings{out, "webp", false, static_cast<std::uint8_t>(quality)};
    DiscardingSink sink;
    app::OptimizeStats stats;
    app::ImageMap map;
    const auto start = std::chrono::steady_clock::now();
    app::run_image_stage(images, settings, sink, stats, map, workers);
    // Braces evaluate from left to right, so the clock is read before the two memory lookups and
    // their file reads stay out of the time. The field order of StageRun must keep the seconds
    // first.
    StageRun run{seconds_since(start), resident_mib("VmHWM"), resident_mib("VmRSS")};
    // A run that skipped images did less work than cwebp, and its time would make the ratio
    // meaningless, so the benchmark stops here.
    if (stats.images_converted != images.size()) {
        fmt::print(stderr, "only {} of {} images converted\n", stats.images_converted,
                   images.size());
        std::exit(1);
    }
    return run;
}

// Times cwebp from the start of xargs to the end of its last process, so starting one process per
// image is part of the figure. Writing the list of pairs is not.
double time_cwebp(const std::vector<app::ImageEntry>& images, const fs::path& out, int quality,
                  unsigned processes) {
    fs::remove_all(out);
    fs::create_directories(out);
    const fs::path list = out / "pairs";
    {
        // Source and target paths alternate, each ended by a zero byte, which no path can contain;
        // blanks and quotes in names therefore need no escaping. The enclosing block closes the
        // file, so the list is complete on disk before xargs reads it.
        std::ofstream pairs(list, std::ios::binary);
        for (const auto& image : images) {
            pairs << image.path.string() << '\0' << (out / (image.relative + ".webp")).string()
                  << '\0';
        }
    }
    // xargs hands two paths to each shell, which sees them as $0 and $1. The exec replaces the
    // shell with cwebp, so no shell stays behind beside each encoder.
    const std::string command =
        fmt::format("xargs -0 -n 2 -P {} sh -c 'exec cwebp -quiet -q {} \"$0\" -o \"$1\"' < '{}'",
                    processes, quality, list.string());
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double elapsed = seconds_since(start);
    // xargs itself returns a non-zero status when one of its commands fails, so a single failed
    // image is enough to end up here.
    if (status != 0) {
        fmt::print(stderr, "cwebp failed (status {})\n", status);
        std::exit(1);
    }
    return elapsed;
}

Options parse(int argc, char** argv) {
    Options options;
    // Options come as name and value pairs. Runs and workers are raised to at least 1, also when
    // atoi returns 0 for text that is no number: the loop in main needs one run for its minima,
    // and xargs takes -P 0 as no limit.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--work-dir") {
            options.work_dir = argv[i + 1];
        } else if (name == "--images") {
            options.images = std::atoi(argv[i + 1]);
        } else if (name == "--quality") {
            options.quality = std::atoi(argv[i + 1]);
        } else if (name == "--runs") {
            options.runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (name == "--workers") {
            options.workers = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
        } else {
            fmt::print(stderr, "unknown option {}\n", name);
            std::exit(2);
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    // The program's own start-up setting of the allocator, so the figures are the program's.
    allocator_setup::limit_arenas();
    // libvips has to be started before the first image operation, which generate_images makes.
    if (VIPS_INIT(argv[0]) != 0) {
        vips_error_exit("cannot start libvips");
    }
    const Options options = parse(argc, argv);
    const fs::path source = options.work_dir / "images";
    generate_images(source, options.images);

    std::vector<app::ImageEntry> images;
    if (!app::collect_raster_images(source, source, images)) {
        fmt::print(stderr, "cannot list {}\n", source.string());
        return 1;
    }
    // Gives both sides the same order of work in every run, whatever order the folder was listed
    // in.
    std::sort(images.begin(), images.end(),
              [](const auto& a, const auto& b) { return a.relative < b.relative; });
    fmt::print("{} images, quality {}, {} workers; cwebp with {} processes; {} runs in one "
               "process\n",
               images.size(), options.quality, options.workers, options.workers, options.runs);

    // Times keep their minimum, since other load on the machine can only add to them. Memory keeps
    // its maximum, since the targets are upper limits for every run.
    double best_stage = 1e30;
    double best_cwebp = 1e30;
    double worst_after = 0;
    double worst_peak = 0;
    for (int run = 1; run <= options.runs; ++run) {
        // The two sides take turns within each run, so a slow spell of the machine is likely to
        // touch both. All runs share this process, so memory kept from one run shows in the next
        // run's figure.
        const double cwebp =
            time_cwebp(images, options.work_dir / "cwebp", options.quality, options.workers);
        const StageRun stage =
            run_image_stage(images, options.work_dir / "stage", options.quality, options.workers);
        fmt::print("run {}: image stage {:.2f} s, resident after {:.0f} MiB, peak {:.0f} MiB; "
                   "cwebp {:.2f} s\n",
                   run, stage.seconds, stage.after, stage.peak, cwebp);
        best_stage = std::min(best_stage, stage.seconds);
        best_cwebp = std::min(best_cwebp, cwebp);
        worst_after = std::max(worst_after, stage.after);
        worst_peak = std::max(worst_peak, stage.peak);
    }
    // The two minima may come from different runs. With 9 s for the stage and 10 s for cwebp this
    // prints 0.900, which meets the target.
    fmt::print("ratio image stage / cwebp (best of each): {:.3f} (target <= 1.0)\n",
               best_stage / best_cwebp);
    fmt::print("resident after a run at most {:.0f} MiB (target < 400), peak {:.0f} MiB "
               "(target < 1536)\n",
               worst_after, worst_peak);
    return 0;
}
