#pragma once

#include "optimizer/optimize_types.h"

namespace app {

// Runs one whole optimisation on the calling thread: images to WebP, enhanced pages, the
// static copy, sitemap.xml and robots.txt under `job.output_dir`. Reports only through
// `sink`: log lines, progress events, then done (on success) and exactly one result.
void run_optimize(OptimizeJob job, OptimizeSink& sink);

} // namespace app
