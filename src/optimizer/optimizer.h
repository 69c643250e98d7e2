#pragma once

#include "optimizer/optimize_types.h"

#include <cstdint>
#include <string>

namespace app {

// Runs one whole optimisation on the calling thread: images to WebP, enhanced pages, the
// static copy, sitemap.xml and robots.txt under `job.output_dir`. Reports only through
// `sink`: log lines, progress events, then done (on success) and exactly one result.
void run_optimize(OptimizeJob job, OptimizeSink& sink);

// Why a run published some converted images' sources too, for its log and result panel.
std::string kept_sources_text(std::uint64_t count);

} // namespace app
