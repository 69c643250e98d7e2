/*
 * Works out the item line and the bar positions for one progress event. Both stages compute the
 * share done in the same way and then map it to their own stretch of the run's bar.
 */
#include "app/one_click/progress_texts.h"

#include <algorithm>

#include <fmt/format.h>

namespace app {

namespace {

// Single precision, quotient before scaling, as the bar's properties are floats.
float share_done(std::uint64_t index, std::uint64_t total) {
    return static_cast<float>(index) / static_cast<float>(std::max<std::uint64_t>(total, 1));
}

} // namespace

ProgressDisplay image_progress_display(std::uint64_t index, std::uint64_t total,
                                       const std::string& item_name) {
    // Image 3 of 12 gives a share of 0.25, so the run's bar stands at 0.3 + 0.4 x 0.25 = 0.4.
    const float share = share_done(index, total);
    return {fmt::format("处理图片 {}/{}: {}", index, total, item_name), 0.3f + 0.4f * share, share};
}

ProgressDisplay html_progress_display(std::uint64_t index, std::uint64_t total,
                                      const std::string& item_name) {
    // Page 3 of 12 puts the run's bar at 0.7 + 0.25 x 0.25 = 0.7625.
    const float share = share_done(index, total);
    return {fmt::format("处理 HTML {}/{}: {}", index, total, item_name), 0.7f + 0.25f * share,
            share};
}

} // namespace app
