/*
 * Takes a site through a fixed sequence of stages: output folder, inventory, images, pages, other
 * files, still-named sources, then sitemap and robots.txt. The order carries data: the image stage
 * fills the map that page rewriting and the search for replaced sources read, and pages and copied
 * files record their destinations for that search. A failure to read or write a single page is
 * logged and the run goes on, while a failed folder, inventory or static copy ends it and becomes
 * the outcome handed to the sink.
 */
#include "optimizer/optimizer.h"

#include "core/file_bytes.h"
#include "core/text_checks.h"
#include "optimizer/html_processor.h"
#include "optimizer/image_stage.h"
#include "optimizer/resource_inliner.h"
#include "optimizer/site_address.h"
#include "optimizer/site_inventory.h"
#include "optimizer/sitemap_generator.h"
#include "optimizer/source_references.h"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace app {
namespace {

// A file name as a log line shows it: a control character in it cannot start a line of its
// own ("evil\n  [OK] fake.html" stays one line).
std::string shown(std::string_view name) {
    return text_checks::escape_controls(name);
}

// Holds the state of one run. The stages share it through members, and run() is meant for a single
// call, because the counters, the published paths and the map are not reset.
class Run {
public:
    // The parameter has been moved from by the time the body runs, so the address is read from
    // job_.
    Run(OptimizeJob job, OptimizeSink& sink) : job_(std::move(job)), sink_(sink) {
        processor_.site_url = job_.site_url;
    }

    Result<OptimizeStats> run() {
        if (auto prepared = prepare_output(); !prepared) {
            return fail(prepared.error());
        }
        log("[扫描] 正在扫描 HTML 文件...\n");
        // One walk finds every file of the site, by the rules the folder scan counts with.
        auto inventory =
            take_inventory(job_.input_dir, job_.output_dir, UnreadableFolder::ends_the_walk);
        if (!inventory) {
            return fail(inventory.error());
        }
        for (const auto& link : inventory->outside_links) {
            ++stats_.items_skipped;
            log(fmt::format("  [跳过] {}: 链接指向站点目录之外\n",
                            shown(site_walk::relative_text(link, job_.input_dir))));
        }
        stats_.pages_found = inventory->pages.size();
        log(fmt::format("[扫描] 发现 {} 个 HTML 文件\n", stats_.pages_found));

        log("[图片] 正在处理图片...\n");
        stats_.images_found = inventory->images.size();
        log(fmt::format("[图片] 发现 {} 张图片，开始压缩转换...\n", stats_.images_found));
        const ImageSettings image_settings{job_.output_dir, job_.output_format,
                                           job_.generate_responsive, job_.image_quality};
        // Must finish before the first page is processed: rewrite_image_refs can point a src only
        // at a WebP file whose entry is already in image_map_.
        run_image_stage(inventory->images, image_settings, sink_, stats_, image_map_);

        // The static copy puts the site's own favicon.ico at the output's root.
        processor_.site_has_favicon = std::any_of(
            inventory->other_files.begin(), inventory->other_files.end(), [&](const auto& file) {
                return site_walk::relative_text(file, job_.input_dir) == "favicon.ico";
            });
        log("[HTML] 正在增强 HTML...\n");
        for (size_t index = 0; index < inventory->pages.size(); ++index) {
            const auto& page = inventory->pages[index];
            sink_.html_progress({page.string(), index + 1, stats_.pages_found});
            // process_page fails only when the page's output folder cannot be created; an
            // unreadable page or a failed write is logged there and returns success.
            if (auto processed = process_page(page); !processed) {
                return fail(processed.error());
            }
        }
        log("\n[SEO] ====== 增强详情 ======\n");
        for (const auto& message : processor_.seo_messages) {
            log(fmt::format("[SEO] {}\n", message));
        }
        log("[SEO] ======================\n\n");

        log("[资源] 正在复制静态资源文件...\n");
        for (const auto& file : inventory->other_files) {
            const auto destination =
                job_.output_dir / site_walk::relative_text(file, job_.input_dir);
            // Unlike a page that cannot be written, a static file that cannot be copied ends the
            // run, so the code after the loop can count the whole list at once.
            if (auto copied = copy_file_into_place(file, destination); !copied) {
                return fail(copied.error());
            }
            published_.push_back(destination);
        }
        stats_.items_processed += inventory->other_files.size();
        log(fmt::format("[资源] 已复制 {} 个静态资源文件\n", inventory->other_files.size()));
        if (inventory->hidden_files > 0) {
            stats_.items_skipped += inventory->hidden_files;
            log(fmt::format("[资源] 跳过 {} 个隐藏文件，不发布\n", inventory->hidden_files));
        }
        // Needs the finished pages and static files, since it searches those listed in published_.
        publish_named_sources(inventory->images);

        write_site_files();
        return stats_;
    }

private:
    void log(std::string line) { sink_.log_line(std::move(line)); }

    VoidResult prepare_output() {
        std::error_code error;
        // Comes before the comparison below, which needs both folders to exist. That comparison
        // asks the file system, so two spellings of one folder, or a link to it, still count as
        // the same.
        std::filesystem::create_directories(job_.output_dir, error);
        if (error) {
            return fail(AppError::from_io(job_.output_dir, error));
        }
        // Writing into the site folder itself would replace the owner's own pages.
        if (std::filesystem::equivalent(job_.input_dir, job_.output_dir, error)) {
            return fail(AppError::config("输出目录不能与输入目录相同，请选择其他输出目录"));
        }
        return {};
    }

    // A source that a WebP file replaced goes to the output only when some file there still
    // names it: pages point at the WebP file, but style sheets, social cards and scripts may
    // name the source, and publishing every source would double the upload.
    void publish_named_sources(const std::vector<ImageEntry>& images) {
        std::vector<const ImageEntry*> replaced;
        std::vector<std::string> names;
        for (const auto& image : images) {
            if (image_map_.contains(image.relative)) {
                replaced.push_back(&image);
                names.push_back(image.path.filename().string());
            }
        }
        // The three lists are parallel and joined by index. Only the file name is searched for, so
        // a/logo.png and b/logo.png both go in as logo.png.
        const auto namers = source_references::find_namers(names, published_);
        for (size_t index = 0; index < replaced.size(); ++index) {
            const source_references::Namers& named_by = namers[index];
            if (!named_by.any()) {
                continue;
            }
            const ImageEntry& image = *replaced[index];
            const auto destination = job_.output_dir / image.relative;
            // A source that cannot be copied is only logged, and it stays out of sources_kept and
            // new_size.
            if (auto copied = copy_file_into_place(image.path, destination); !copied) {
                log(fmt::format("  [失败] {}: {}\n", shown(image.relative),
                                copied.error().message()));
                continue;
            }
            ++stats_.sources_kept;
            KeptSourceNamers& counts = stats_.kept_named_by;
            counts.style_sheets += named_by.style_sheets ? 1 : 0;
            counts.pages += named_by.pages ? 1 : 0;
            counts.share_tags += named_by.share_tags ? 1 : 0;
            counts.other_files += named_by.other_files ? 1 : 0;
            std::error_code error;
            // On failure file_size returns the largest uintmax_t value, which would wrap the sum,
            // so nothing is added then.
            const auto size = std::filesystem::file_size(destination, error);
            stats_.new_size += error ? 0 : size;
        }
        if (stats_.sources_kept > 0) {
            log(fmt::format("[图片] {}\n",
                            kept_sources_text(stats_.sources_kept, stats_.kept_named_by)));
        }
    }

    // Takes one page from reading to writing. Each path that returns success adds the page once to
    // either items_skipped or items_processed, and a destination enters published_ only after its
    // write succeeded.
    VoidResult process_page(const std::filesystem::path& page) {
        auto bytes = file_bytes::read(page);
        if (!bytes) {
            log(fmt::format("  [跳过] {}: {}\n", shown(page.string()), bytes.error().message()));
            ++stats_.items_skipped;
            return {};
        }
        const std::string relative = site_walk::relative_text(page, job_.input_dir);
        const std::filesystem::path destination = job_.output_dir / relative;
        std::error_code error;
        std::filesystem::create_directories(destination.parent_path(), error);
        if (error) {
            return fail(AppError::from_io(destination.parent_path(), error));
        }
        if (!text_checks::is_valid_utf8(*bytes)) {
            // A page in a legacy encoding cannot be edited as text, but it stays published.
            log(fmt::format("  [跳过] {}: {}\n", shown(page.string()),
                            "不是有效的 UTF-8 文本，已原样复制"));
            ++stats_.items_skipped;
            if (auto copied = file_bytes::write(destination, *bytes); !copied) {
                log(fmt::format("  [失败] {}: {}\n", shown(page.string()),
                                copied.error().message()));
            } else {
                // The untouched copy still names source images rather than WebP files, so it has
                // to take part in the search that decides which sources to publish.
                published_.push_back(destination);
            }
            return {};
        }
        std::string text = std::move(*bytes);
        const std::string title = html_processor::extract_title(text);
        std::uint64_t alts = 0;
        std::uint64_t points = 0;
        if (job_.seo_enhancement) {
            auto enhanced = html_processor::enhance(processor_, text, title, relative);
            text = std::move(enhanced.text);
            alts = enhanced.alts_added;
            points = enhanced.points;
        }
        // Inlining is given the input folder, so it has to see references that still name the
        // source files; the WebP rewrite therefore comes after it, on the references that remain.
        if (job_.inline_small_images) {
            text = resource_inliner::inline_small_images(text, job_.input_dir, relative,
                                                         job_.inline_threshold);
        }
        stats_.alts_added += alts;
        stats_.seo_score += points;
        text = rewrite_image_refs(text, image_map_, relative);
        if (auto written = file_bytes::write(destination, text); !written) {
            log(fmt::format("  [失败] {}: {}\n", shown(page.string()), written.error().message()));
            ++stats_.items_skipped;
        } else {
            ++stats_.items_processed;
            published_.push_back(destination);
            log(fmt::format("  [OK] {} (alt+{} SEO+{})\n", shown(relative), alts, points));
        }
        return {};
    }

    // Runs last, over the output folder as the earlier stages left it. A failure of either file is
    // logged and costs its points but not the run: both together give 12 + 8 = 20, robots.txt
    // alone gives 8.
    void write_site_files() {
        const std::string base = site_address::base_address(job_.site_url);
        log("[站点地图] 生成 sitemap.xml...\n");
        if (auto sitemap = sitemap_generator::generate_sitemap(job_.output_dir, base)) {
            stats_.seo_score += 12;
            log("[站点地图] sitemap.xml 已生成 (+12 SEO)\n");
        } else {
            log(fmt::format("[站点地图] 生成失败: {}\n", sitemap.error().to_string()));
        }
        log("[站点地图] 生成 robots.txt...\n");
        std::error_code error;
        // Asks the input folder, because the output folder may hold a robots.txt from an earlier
        // run. If the check itself fails, the answer is false.
        const bool site_has_robots =
            std::filesystem::is_regular_file(job_.input_dir / "robots.txt", error);
        if (auto robots =
                sitemap_generator::generate_robots(job_.output_dir, base, site_has_robots)) {
            stats_.seo_score += 8;
            log("[站点地图] robots.txt 已生成 (+8 SEO)\n");
        } else {
            log(fmt::format("[站点地图] 生成失败: {}\n", robots.error().to_string()));
        }
    }

    OptimizeJob job_;
    OptimizeSink& sink_;
    std::vector<std::filesystem::path> published_; // the site's files this run wrote
    html_processor::HtmlProcessor processor_;
    ImageMap image_map_;
    OptimizeStats stats_;
};

} // namespace

// Kinds with a zero count are left out of the sentence. A source named by two kinds is counted in
// both, so the parts can add up to more than the total: one image named by a style sheet and a
// page gives a total of 1 with 1 for each kind.
std::string kept_sources_text(std::uint64_t count, const KeptSourceNamers& named_by) {
    std::vector<std::string> parts;
    const auto add = [&](std::uint64_t sources, std::string_view namer) {
        if (sources > 0) {
            parts.push_back(fmt::format("{}引用 {} 张", namer, sources));
        }
    };
    add(named_by.style_sheets, "CSS ");
    add(named_by.pages, "页面");
    add(named_by.share_tags, "分享标签 og:image/twitter:image ");
    add(named_by.other_files, "其他文件（脚本、清单等）");
    return fmt::format("保留 {} 张原图，输出中仍有引用：{}", count, fmt::join(parts, "，"));
}

void run_optimize(OptimizeJob job, OptimizeSink& sink) {
    // Copied out first, because job is moved into Run and the result still needs this folder.
    std::string record_input_dir = job.record_input_dir;
    Result<OptimizeStats> outcome = Run(std::move(job), sink).run();
    // done comes before the result and only on success; outcome has to be tested here, before it
    // is moved away.
    if (outcome) {
        sink.done();
    }
    sink.result({std::move(outcome), std::move(record_input_dir)});
}

} // namespace app
