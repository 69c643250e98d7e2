#pragma once

#include "optimizer/optimize_types.h"

#include <cstdint>
#include <string>

namespace app {

// Runs one whole optimisation on the calling thread: images to WebP, enhanced pages, the
// static copy, sitemap.xml and robots.txt under `job.output_dir`. Reports only through
// `sink`: log lines, progress events, then done (on success) and exactly one result.
void run_optimize(OptimizeJob job, OptimizeSink& sink);

// Why a run published `count` converted images' sources too, for its log: what still names
// them, kind by kind ("保留 3 张原图，输出中仍有引用：CSS 引用 1 张，页面引用 2 张").
std::string kept_sources_text(std::uint64_t count, const KeptSourceNamers& named_by);

} // namespace app
