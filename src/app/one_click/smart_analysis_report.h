#pragma once

#include "analysis/seo_analyzer.h"

#include <string>

namespace app {

// The plain-text report of the smart analysis for a site address: competitors, their SEO
// comparison and the suggestions, in the order the analysis gives them.
std::string smart_analysis_report(const std::string& site_url,
                                  const seo_analyzer::CompetitorAnalysis& analysis);

} // namespace app
