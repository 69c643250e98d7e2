#include "optimizer/optimizer.h"

#include "core/file_bytes.h"
#include "core/text_checks.h"
#include "optimizer/html_processor.h"
#include "optimizer/image_stage.h"
#include "optimizer/resource_inliner.h"
#include "optimizer/site_address.h"
#include "optimizer/site_files.h"
#include "optimizer/sitemap_generator.h"

#include <fmt/format.h>
#include <set>

namespace app {
namespace {

// A file name as a log line shows it: a control character in it cannot start a line of its
// own ("evil\n  [OK] fake.html" stays one line).
std::string shown(std::string_view name) {
    return text_checks::escape_controls(name);
}

class Run {
public:
    Run(OptimizeJob job, OptimizeSink& sink) : job_(std::move(job)), sink_(sink) {
        processor_.site_url = job_.site_url;
        // The output folder may lie inside the site; nothing of it is read back in.
        input_walk_.excluded_folders = {job_.output_dir};
        input_walk_.skip_version_control = true;
        input_walk_.skip_hidden = true;
        // Every walk of the site meets its links: each one leading out is told once.
        input_walk_.confine_to = job_.input_dir;
        input_walk_.on_outside_link = [this](const std::filesystem::path& link) {
            if (outside_links_.insert(link).second) {
                ++stats_.items_skipped;
                log(fmt::format("  [跳过] {}: 链接指向站点目录之外\n",
                                shown(site_walk::relative_text(link, job_.input_dir))));
            }
        };
    }

    Result<OptimizeStats> run() {
        if (auto prepared = prepare_output(); !prepared) {
            return fail(prepared.error());
        }
        log("[扫描] 正在扫描 HTML 文件...\n");
        auto pages = html_processor::collect_html_files(job_.input_dir, input_walk_);
        if (!pages) {
            return fail(pages.error());
        }
        stats_.pages_found = pages->size();
        log(fmt::format("[扫描] 发现 {} 个 HTML 文件\n", stats_.pages_found));

        log("[图片] 正在处理图片...\n");
        std::vector<ImageEntry> images;
        if (auto collected =
                collect_raster_images(job_.input_dir, job_.input_dir, images, input_walk_);
            !collected) {
            return fail(collected.error());
        }
        stats_.images_found = images.size();
        log(fmt::format("[图片] 发现 {} 张图片，开始压缩转换...\n", stats_.images_found));
        const ImageSettings image_settings{job_.output_dir, job_.output_format,
                                           job_.generate_responsive, job_.image_quality};
        run_image_stage(images, image_settings, sink_, stats_, image_map_);

        log("[HTML] 正在增强 HTML...\n");
        for (size_t index = 0; index < pages->size(); ++index) {
            const auto& page = (*pages)[index];
            sink_.html_progress({page.string(), index + 1, stats_.pages_found});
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
        std::uint64_t copied = 0;
        std::uint64_t hidden = 0;
        site_walk::WalkOptions copy_walk = input_walk_;
        copy_walk.on_hidden = [&](const std::filesystem::path& path) {
            std::error_code error;
            hidden +=
                std::filesystem::is_directory(path, error) ? site_walk::count_files_below(path) : 1;
        };
        if (auto done = copy_static_files(job_.input_dir, job_.input_dir, job_.output_dir, copied,
                                          copy_walk);
            !done) {
            return fail(done.error());
        }
        stats_.items_processed += copied;
        log(fmt::format("[资源] 已复制 {} 个静态资源文件\n", copied));
        if (hidden > 0) {
            log(fmt::format("[资源] 跳过 {} 个隐藏文件，不发布\n", hidden));
        }

        write_site_files();
        return stats_;
    }

private:
    void log(std::string line) { sink_.log_line(std::move(line)); }

    VoidResult prepare_output() {
        std::error_code error;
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
            log(fmt::format("  [OK] {} (alt+{} SEO+{})\n", shown(relative), alts, points));
        }
        return {};
    }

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
    site_walk::WalkOptions input_walk_;
    std::set<std::filesystem::path> outside_links_;
    html_processor::HtmlProcessor processor_;
    ImageMap image_map_;
    OptimizeStats stats_;
};

} // namespace

void run_optimize(OptimizeJob job, OptimizeSink& sink) {
    std::string record_input_dir = job.record_input_dir;
    Result<OptimizeStats> outcome = Run(std::move(job), sink).run();
    if (outcome) {
        sink.done();
    }
    sink.result({std::move(outcome), std::move(record_input_dir)});
}

} // namespace app
