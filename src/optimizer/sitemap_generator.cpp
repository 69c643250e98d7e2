/*
 * Writes sitemap.xml and robots.txt, each built in memory and stored through write_into.
 * generate_sitemap lists the pages it finds in the output folder, so they must be in place before
 * it runs. Both functions should get the same base, since robots.txt names the sitemap's address
 * under it.
 */
#include "optimizer/sitemap_generator.h"

#include "core/file_bytes.h"
#include "core/logger.h"
#include "core/text_checks.h"
#include "optimizer/html_processor.h"
#include "optimizer/site_address.h"
#include "core/site_walk.h"

#include <fmt/format.h>
#include <re2/re2.h>

namespace sitemap_generator {
namespace {

constexpr std::string_view log_target = "corvane::modules::sitemap_generator";

// The attribute escapes plus the apostrophe: "&", "<", ">", the double quote, "'".
std::string escape_xml(std::string_view text) {
    // The apostrophe is replaced after escape_attr has run; done before, the "&" of "&apos;" would
    // itself be escaped.
    std::string out;
    for (char c : html_processor::escape_attr(text)) {
        if (c == '\'') {
            out += "&apos;";
        } else {
            out += c;
        }
    }
    return out;
}

VoidResult write_into(const std::filesystem::path& folder, std::string_view name,
                      std::string_view text) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return fail(AppError::from_io(folder, error));
    }
    const std::filesystem::path file = folder / name;
    if (auto written = file_bytes::write(file, text); !written) {
        return fail(AppError::io(fmt::format("{}: {}", file.string(), written.error().message())));
    }
    return {};
}

// The word may follow only spaces or tabs at the start of a line, in either case: "  SITEMAP :"
// counts, the comment "# Sitemap:" does not.
bool names_a_sitemap(std::string_view robots_text) {
    static const RE2 sitemap_line(R"((?im)^[ \t]*sitemap[ \t]*:)");
    return RE2::PartialMatch(robots_text, sitemap_line);
}

} // namespace

Result<std::uint64_t> generate_sitemap(const std::filesystem::path& output_dir,
                                       std::string_view base) {
    auto pages = html_processor::collect_html_files(output_dir);
    if (!pages) {
        return fail(pages.error());
    }
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    for (const auto& page : *pages) {
        const std::string relative = site_walk::relative_text(page, output_dir);
        text += "  <url>\n";
        // Percent-encoding covers only the path; the base goes in as given and may hold "&", so
        // the whole address is escaped for XML.
        text += fmt::format("    <loc>{}</loc>\n",
                            escape_xml(site_address::page_address(base, relative)));
        text += "    <changefreq>weekly</changefreq>\n";
        text += "    <priority>0.8</priority>\n";
        text += "  </url>\n";
    }
    text += "</urlset>\n";
    if (auto written = write_into(output_dir, "sitemap.xml", text); !written) {
        return fail(written.error());
    }
    logger::get(log_target)->info("sitemap.xml 已生成，包含 {} 个页面", pages->size());
    return pages->size();
}

VoidResult generate_robots(const std::filesystem::path& output_dir, std::string_view base,
                           bool keep_site_file) {
    const std::string sitemap_line = fmt::format("Sitemap: {}/sitemap.xml\n", base);
    std::string text = "User-agent: *\nAllow: /\n" + sitemap_line;
    if (keep_site_file) {
        auto site_text = file_bytes::read(output_dir / "robots.txt");
        if (!site_text) {
            return fail(site_text.error());
        }
        // The site's text replaces the default entirely, so "Allow: /" is not mixed into its
        // rules. A file that cannot be read is an error, with no fall back to the default.
        text = std::move(*site_text);
        if (!names_a_sitemap(text)) {
            // Without the line break, the new line would run on from an unfinished last rule, as
            // in "Disallow: /aSitemap: ..."; an empty file needs none.
            if (!text.empty() && text.back() != '\n') {
                text += '\n';
            }
            text += sitemap_line;
        }
    }
    if (auto written = write_into(output_dir, "robots.txt", text); !written) {
        return written;
    }
    logger::get(log_target)->info("robots.txt 已生成");
    return {};
}

} // namespace sitemap_generator
