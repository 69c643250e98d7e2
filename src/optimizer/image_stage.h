#pragma once

#include "optimizer/image_converter.h"
#include "optimizer/image_refs.h"
#include "optimizer/optimize_types.h"

#include <vector>

namespace app {

// Converts every image on all cores. The sink sees exactly what a one-by-one run would
// show: per image, its progress event and then its log lines, in list order; counters and
// map entries are applied in the same order. At most `workers` images (all cores when 0)
// are decoded at a time.
void run_image_stage(const std::vector<ImageEntry>& images, const ImageSettings& settings,
                     OptimizeSink& sink, OptimizeStats& stats, ImageMap& image_map,
                     unsigned workers = 0);

} // namespace app
