// The program's memory over many one-click runs in one window: the folder scan and the
// optimisation run ten times, one after the other, from the page's own button in the program's
// window, over a generated site of about 250 pages with images (about 520 log lines per run).
// After each run it prints the process's resident memory once the page shows the result and
// the log has been drawn, and its peak during the run (the kernel's high-water mark, reset
// before the run starts).
//
// Baseline, in the same run: the resident memory after run 2, when the page, the fonts and the
// optimiser's pools have all been used once. Targets: after run 10 within 15 MiB of after run 2,
// and under 400 MB after every run. Run it where the user's window is drawn, on an X server
// with Mesa's software OpenGL (bench/run-one-click-memory-bench starts Xvfb for it).

#include "app/main_window.h"
#include "app/one_click/one_click_handlers.h"
#include "app/ui_platform.h"
#include "core/allocator_setup.h"
#include "storage/db_manager.h"
#include "support/quick_frames.h"
#include "support/quick_items.h"
#include "support/temp_dir.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <string>

namespace {

constexpr int pages = 250;
constexpr int images = 240;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return 0;
}

// Starts a new high-water mark of the resident memory from what is resident now.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

void write_image(const std::filesystem::path& path, int width, int height, int seed) {
    std::filesystem::create_directories(path.parent_path());
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            row[x] = qRgba((x * 7 + seed) % 256, (y * 5 + seed * 3) % 256, (x + y) % 256,
                           seed % 4 == 0 ? (x + y) % 256 : 255);
        }
    }
    const bool png = seed % 3 != 0;
    image.save(QString::fromStdString(path.string()), png ? "PNG" : "JPG");
}

// A bilingual handbook: chapters of pages in Chinese and English, each with its figures, so a
// run logs one line per image and one per page, as a real site of this size does.
void write_site(const std::filesystem::path& folder) {
    for (int image = 0; image < images; ++image) {
        const auto name = fmt::format("assets/figures/chapter-{:02}/图-{:03}.{}", image / 20, image,
                                      image % 3 != 0 ? "png" : "jpg");
        write_image(folder / name, 320 + image % 7 * 40, 200 + image % 5 * 30, image);
    }
    for (int page = 0; page < pages; ++page) {
        const bool chinese = page % 2 == 0;
        std::string body;
        for (int paragraph = 0; paragraph < 12; ++paragraph) {
            body += chinese ? fmt::format("<p>第 {} 段：静态网站的图片压缩、页面结构与内部链接。"
                                          "<a href=\"page-{}.html\">继续阅读</a></p>\n",
                                          paragraph, (page + paragraph) % pages)
                            : fmt::format("<p>Paragraph {} on image compression, page structure "
                                          "and links. <a href=\"page-{}.html\">more</a></p>\n",
                                          paragraph, (page + paragraph) % pages);
        }
        const int figure = page % images;
        const auto figure_name = fmt::format("../../assets/figures/chapter-{:02}/图-{:03}.{}",
                                             figure / 20, figure, figure % 3 != 0 ? "png" : "jpg");
        write_file(folder / fmt::format("{}/chapter-{:02}/page-{}.html", chinese ? "zh" : "en",
                                        page / 20, page),
                   fmt::format("<!DOCTYPE html><html><head><title>{} {}</title></head><body>"
                               "<h1>{} {}</h1><img src=\"{}\">{}</body></html>",
                               chinese ? "手册第" : "Handbook page", page,
                               chinese ? "章节" : "Section", page, figure_name, body));
    }
}

bool wait_for_step(app::MainWindow& window, int step) {
    return QTest::qWaitFor([&] { return window.get_seo_step() == step; }, 10 * 60 * 1000);
}

void click(QQuickWindow& view, QQuickItem* target) {
    const QPointF centre(target->width() / 2, target->height() / 2);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, target->mapToScene(centre).toPoint());
}

} // namespace

int main(int argc, char** argv) {
    allocator_setup::limit_arenas();
    // --runs N: fewer or more runs than the ten the targets speak of.
    int runs = 10;
    if (argc == 3 && std::string(argv[1]) == "--runs") {
        runs = std::max(3, std::atoi(argv[2]));
    }
    app::UiPlatform platform;
    std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));

    TempDir work;
    std::printf("writing a site of %d pages and %d images...\n", pages, images);
    write_site(work / "site");
    auto database = db::DbManager::open(work / "seo_analysis.db");
    if (!database) {
        std::fprintf(stderr, "no database: %s\n", database.error().to_string().c_str());
        return 1;
    }

    auto created = app::MainWindow::create();
    if (!created) {
        std::fprintf(stderr, "no window: %s\n", created.error().to_string().c_str());
        return 1;
    }
    app::MainWindow& window = **created;
    app::install_one_click_handlers(window,
                                    {.database = *database, .pick_folder = {}, .webview = nullptr});
    QQuickWindow& view = *window.window_handle();
    view.resize(1200, 800);
    if (!window.show() || !QTest::qWaitForWindowExposed(&view)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    window.set_input_dir(QString::fromStdString((work / "site").string()));
    window.set_output_dir(QString::fromStdString((work / "site_optimized").string()));

    QQuickItem* action = find_item(view.contentItem(), QStringLiteral("actionButton"));
    if (action == nullptr) {
        std::fprintf(stderr, "no action button\n");
        return 1;
    }
    std::vector<long> after;
    long highest_peak = 0;
    for (int run = 1; run <= runs; ++run) {
        reset_peak();
        click(view, action);
        if (!wait_for_step(window, 2)) {
            std::fprintf(stderr, "run %d: the scan did not end\n", run);
            return 1;
        }
        click(view, action);
        if (!wait_for_step(window, 4)) {
            std::fprintf(stderr, "run %d: the run did not end\n", run);
            return 1;
        }
        // The log's last lines and the result panel drawn, as the user sees them.
        QTest::qWait(300);
        wait_for_frames(view, 3);
        const long resident = status_kib("VmRSS");
        const long peak = status_kib("VmHWM");
        after.push_back(resident);
        highest_peak = std::max(highest_peak, peak);
        const auto lines = window.get_log_text().count(QLatin1Char('\n'));
        std::printf("run %2d: %4lld log lines, resident after %6.1f MiB, peak %6.1f MiB\n", run,
                    static_cast<long long>(lines), mib(resident), mib(peak));
        std::fflush(stdout);
    }
    const double growth = mib(after.back() - after[1]);
    const double highest = mib(*std::max_element(after.begin(), after.end()));
    std::printf("after run %d - after run 2: %+.1f MiB (target: within 15 MiB)\n", runs, growth);
    std::printf("highest resident after a run: %.1f MiB = %.0f MB (target: under 400 MB)\n",
                highest, highest * 1.048576);
    std::printf("highest peak: %.1f MiB\n", mib(highest_peak));
    return 0;
}
