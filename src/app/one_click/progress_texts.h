#pragma once

#include <cstdint>
#include <string>

namespace app {

// What one progress event of a run shows: the item line and the bar positions (0..1).
struct ProgressDisplay {
    std::string text;
    float overall = 0; // the whole run's bar
    float stage = 0;   // the stage's own share done
};

// Images fill the run's bar from 0.3 to 0.7, pages from 0.7 to 0.95; a total of 0 counts as 1.
ProgressDisplay image_progress_display(std::uint64_t index, std::uint64_t total,
                                       const std::string& item_name);
ProgressDisplay html_progress_display(std::uint64_t index, std::uint64_t total,
                                      const std::string& item_name);

} // namespace app
