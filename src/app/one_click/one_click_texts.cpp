/*
 * Turns the numbers of a scan or a run into the Chinese texts of the one-click page, and converts
 * values between the window's types and the optimiser's. The functions keep no state. The log
 * builders return the whole new log, old text included, so the caller replaces its log with the
 * result instead of appending it.
 */
#include "app/one_click/one_click_texts.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <string_view>
#include <vector>

namespace app {

// The early return avoids a division by zero. For 2000 bytes before and 1500 after, the share is
// (1 - 0.75) x 100, shown as "25.0%".
std::string saved_percent_text(std::uint64_t bytes_before, std::uint64_t bytes_after) {
    if (bytes_before == 0) {
        return "0%";
    }
    const double share =
        (1.0 - static_cast<double>(bytes_after) / static_cast<double>(bytes_before)) * 100.0;
    return fmt::format("{:.1f}%", share);
}

std::string capped_score_text(std::uint64_t score) {
    return fmt::format("{}", std::min<std::uint64_t>(score, 100));
}

std::string kept_sources_note(std::uint64_t count, const KeptSourceNamers& named_by) {
    std::vector<std::string_view> namers;
    // Kinds with a count of 0 drop out, and the rest keep this fixed order whatever their counts
    // are.
    for (const auto& [sources, namer] :
         {std::pair{named_by.style_sheets, "CSS"}, std::pair{named_by.pages, "页面"},
          std::pair{named_by.share_tags, "分享标签"},
          std::pair{named_by.other_files, "其他文件"}}) {
        if (sources > 0) {
            namers.emplace_back(namer);
        }
    }
    const std::string list = fmt::format("{}", fmt::join(namers, "/"));
    // A Latin word stands apart from the Chinese text around it.
    const auto latin = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // Each end of the list is judged by its own first or last character. "CSS" alone gets a space
    // on both sides, "页面" alone gets none, and an empty list adds nothing.
    const std::string_view before = !list.empty() && latin(list.front()) ? " " : "";
    const std::string_view after = !list.empty() && latin(list.back()) ? " " : "";
    return fmt::format("保留 {} 张原图：仍被{}{}{}引用", count, before, list, after);
}

// A count above 2147483647 comes out negative: 3000000000 becomes -1294967296.
int window_count(std::uint64_t count) {
    return static_cast<int>(static_cast<std::uint32_t>(count));
}

std::uint8_t quality_byte(double quality) {
    // NaN passes through std::clamp unchanged, and converting it to an integer is undefined, so it
    // must be caught first. An ordinary 84.9 becomes 84.
    if (std::isnan(quality)) {
        return 0;
    }
    return static_cast<std::uint8_t>(std::clamp(quality, 0.0, 255.0));
}

std::string scan_result_log(const std::string& old_log, const ScanCounts& counts) {
    return fmt::format("{}\n[扫描] 共 {} 项 (HTML:{} 图片:{} CSS:{} JS:{} 其他:{})\n", old_log,
                       counts.total, counts.html, counts.images, counts.css, counts.js,
                       counts.other);
}

std::string optimize_done_log(const std::string& old_log, const RunSummary& summary) {
    return fmt::format("{}\n===== 优化完成 =====\n处理文件: {} 个 | 图片: {} 张 | Alt补充: {} 个 | "
                       "SEO评分: {} 分",
                       old_log, summary.pages, summary.images, summary.alts_added, summary.score);
}

std::string optimize_error_log(const std::string& old_log, const AppError& error) {
    return fmt::format("{}\n===== 错误 =====\n{}", old_log, error.to_string());
}

} // namespace app
