// A page of the analysed site: never a crash however it nests or breaks, and the page's part
// of the report and its stored findings are valid JSON.
#include "analysis/json_writer.h"
#include "analysis/page_analyzer.h"
#include "fuzz_check.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    static const keyword_analyzer::KeywordAnalyzer analyzer;
    const seo_analyzer::PageAnalysis analysis =
        seo_analyzer::analyze_page(page, "fuzz/page.html", analyzer);
    JsonWriter writer;
    seo_analyzer::write_page_report(writer, analysis);
    const std::string report = writer.take();
    fuzz_check(nlohmann::json::accept(report), "the page report is valid JSON", page);
    fuzz_check(nlohmann::json::accept(seo_analyzer::issues_json(analysis.issues)),
               "the stored findings are valid JSON", page);
    fuzz_check(analysis.score >= 0 && analysis.score <= 100, "the score lies in 0-100", page);
    return 0;
}
