/*
 * Extracts Chinese keywords from page source and checks their counts, densities, flags, order and
 * JSON form. Text is cut into runs of ideographs, and windows of two to four characters over each
 * run are counted; windows seen once and stop words are left out. Most tests go through
 * keywords_of, which supplies the title, headings and description that the flags are compared
 * with.
 */
#include "analysis/keyword_analyzer.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using keyword_analyzer::KeywordAnalyzer;
using keyword_analyzer::KeywordStat;

// The defaults stand for a page with no title, no H1 and no description, so tests that only count
// can pass the source alone. The path is fixed and comes back in page_path.
std::vector<KeywordStat> keywords_of(const std::string& source, const std::string& title = "",
                                     const std::vector<std::string>& h1_texts = {},
                                     const std::optional<std::string>& description = {}) {
    const KeywordAnalyzer analyzer;
    return keyword_analyzer::extract_keywords(analyzer, source, title, h1_texts, description,
                                              "blog/post.html");
}

// Turning the list into a map loses its order, so a failed comparison here concerns only words and
// counts. Order has its own tests below.
std::map<std::string, std::uint64_t> frequencies(const std::vector<KeywordStat>& stats) {
    std::map<std::string, std::uint64_t> found;
    for (const auto& stat : stats) {
        found[stat.keyword] = stat.frequency;
    }
    return found;
}

TEST(KeywordAnalyzer, CountsWindowsOfRepeatedRuns) {
    struct Case {
        std::string name;
        std::string source;
        std::map<std::string, std::uint64_t> expected;
    };
    // Windows overlap: 网站优化网站优化 holds 网站, 站优 and 优化 twice each, but 化网 only once, so that one is
    // dropped. Anything that is not an ideograph, such as a space, a Latin letter or punctuation,
    // ends the run, and no window reaches across it. A stop word is matched as a whole window,
    // which is why 我们 survives although each of its characters is a stop word.
    const std::vector<Case> cases = {
        {"latin letters and digits only", "<p>SEO tips 2024 for static sites</p>", {}},
        {"a repeated two-character word", "网站 网站 网站", {{"网站", 3}}},
        {"a five-character run: 4 + 3 + 2 windows, never 5",
         "甲乙丙丁戊 甲乙丙丁戊",
         {{"甲乙", 2},
          {"乙丙", 2},
          {"丙丁", 2},
          {"丁戊", 2},
          {"甲乙丙", 2},
          {"乙丙丁", 2},
          {"丙丁戊", 2},
          {"甲乙丙丁", 2},
          {"乙丙丁戊", 2}}},
        {"stop words are never reported", "可以 可以 可以 没有 没有", {}},
        {"two one-character stop words still form a keyword", "我们 我们", {{"我们", 2}}},
        {"once-only windows are dropped",
         "网站优化网站优化",
         {{"网站", 2}, {"站优", 2}, {"优化", 2}, {"网站优", 2}, {"站优化", 2}, {"网站优化", 2}}},
        {"latin letters and spaces split runs", "SEO优化 SEO优化", {{"优化", 2}}},
        {"a single ideograph adds nothing", "站 站 站", {}},
        {"punctuation ends a run", "网站，网站。网站", {{"网站", 3}}},
        {"script, style, tags and attribute values are not text",
         "<script>脚本脚本</script><style>样式样式</style><p title=\"属性属性\">正文</p>"
         "<!-- 注释注释 -->正文",
         {{"正文", 2}}},
        {"a custom element starting with <script switches the script state on",
         "<scripted>隐藏隐藏</scripted>仍然隐藏</script>可见可见",
         {{"可见", 2}}},
        {"upper-case script tags", "<SCRIPT>脚本脚本</SCRIPT>正文正文", {{"正文", 2}}},
        {"a comment ends at its first >", "<!-- a > 注释注释 -->", {{"注释", 2}}},
        {"whitespace only", "<p> \n\t\u3000 </p>", {}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(frequencies(keywords_of(test.source)), test.expected) << test.name;
    }
}

TEST(KeywordAnalyzer, DensityIsRoundedToTwoDecimals) {
    struct Case {
        std::string source;
        std::string keyword;
        double density;
    };
    // Density is the number of occurrences, not of characters covered, over the length of the
    // visible text, times 100. Latin letters and the remaining spaces count towards the length:
    // SEO优化 SEO优化 has 5 + 1 + 5 = 11 characters, so 2 / 11 gives 18.18.
    const std::vector<Case> cases = {
        {"网站网站网站a", "网站", 42.86},          // 3 of 7 characters
        {"网站优化网站优化", "网站", 25.0},        // 2 of 8
        {"SEO优化 SEO优化", "优化", 18.18},        // 2 of 11
        {"<p>  网站 \n 网站  </p>", "网站", 40.0}, // white space collapsed: 5 characters
    };
    for (const Case& test : cases) {
        const auto stats = keywords_of(test.source);
        const auto found = std::ranges::find(stats, test.keyword, &KeywordStat::keyword);
        ASSERT_NE(found, stats.end()) << test.source;
        EXPECT_DOUBLE_EQ(found->density, test.density) << test.source;
    }
}

TEST(KeywordAnalyzer, FlagsTitleHeadingsAndDescription) {
    // Each phrase appears twice so that it is not dropped as a once-only window. The three phrases
    // give 6 windows each, 18 in all, which stays under the cap of fifty.
    const std::string source = "网站优化 网站优化 静态页面 静态页面 加载速度 加载速度";
    const auto stats =
        keywords_of(source, "网站优化指南", {"关于", "静态页面"}, std::string("加载速度很重要"));
    // The result of find is dereferenced without a check, so only ask for keywords that are sure
    // to be in stats.
    const auto stat = [&](const std::string& keyword) {
        return *std::ranges::find(stats, keyword, &KeywordStat::keyword);
    };
    EXPECT_TRUE(stat("网站优化").in_title);
    EXPECT_FALSE(stat("网站优化").in_h1);
    EXPECT_TRUE(stat("静态页面").in_h1);
    EXPECT_FALSE(stat("静态页面").in_meta_description);
    EXPECT_TRUE(stat("加载速度").in_meta_description);
    EXPECT_EQ(stat("加载速度").page_path, "blog/post.html");

    // With no description given, the flag has to be false for every keyword.
    for (const auto& keyword : keywords_of(source, "网站优化")) {
        EXPECT_FALSE(keyword.in_meta_description) << keyword.keyword;
    }
}

TEST(KeywordAnalyzer, KeepsTheFiftyMostFrequentMostFrequentFirst) {
    // 60 distinct two-character words separated by spaces, each twice; one of them five times.
    std::string source;
    std::vector<std::string> words;
    for (char32_t offset = 0; offset < 60; ++offset) {
        // Stepping by two gives each word its own pair of characters, so no two words share a
        // window and the counts stay exact.
        const char32_t first = 0x4E00 + 0x100 + 2 * offset;
        std::string word;
        for (const char32_t character : {first, char32_t(first + 1)}) {
            // Encodes the character as three UTF-8 bytes, which is right for this range: 0x4F00
            // becomes E4 BC 80.
            word += static_cast<char>(0xE0 | (character >> 12));
            word += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
            word += static_cast<char>(0x80 | (character & 0x3F));
        }
        words.push_back(word);
        source += word + " " + word + " ";
    }
    // Two uses from the loop and three here make five. The last word is chosen so that it can only
    // come first through its count, not its position.
    source += words[59] + " " + words[59] + " " + words[59];

    const auto stats = keywords_of(source);
    ASSERT_EQ(stats.size(), 50u);
    EXPECT_EQ(stats[0].keyword, words[59]);
    EXPECT_EQ(stats[0].frequency, 5u);
    EXPECT_TRUE(std::ranges::is_sorted(stats, std::greater<>(), &KeywordStat::frequency));
    // Ties keep reading order, the same on every run.
    EXPECT_EQ(stats[1].keyword, words[0]);
    // Slot 0 goes to words[59], so slots 1 to 49 hold words[0] to words[48], and the ten words
    // after those fall off the end.
    EXPECT_EQ(stats[49].keyword, words[48]);
}

TEST(KeywordAnalyzer, SortByCountIsStableForShortAndLongLists) {
    for (const std::size_t size : {5u, 20u, 21u, 80u}) {
        std::vector<KeywordStat> stats;
        for (std::size_t index = 0; index < size; ++index) {
            KeywordStat stat;
            stat.keyword = std::to_string(index);
            // Counts cycle through 2, 3 and 4, which gives many ties. The keyword is the original
            // index, so for size 5 the sorted order must be 2, 1, 4, 0, 3.
            stat.frequency = index % 3 + 2;
            stats.push_back(stat);
        }
        keyword_analyzer::sort_by_count(stats);
        for (std::size_t index = 1; index < size; ++index) {
            const auto& before = stats[index - 1];
            const auto& after = stats[index];
            ASSERT_TRUE(before.frequency > after.frequency ||
                        (before.frequency == after.frequency &&
                         std::stoul(before.keyword) < std::stoul(after.keyword)))
                << "size " << size << " at " << index;
        }
    }
}

TEST(KeywordAnalyzer, StopWordTableHoldsOneDuplicate) {
    // A new word in the table raises both numbers; repeating an existing one raises only this one.
    EXPECT_EQ(std::size(keyword_analyzer::STOP_WORDS), 155u);
    const std::set<std::string_view> distinct(std::begin(keyword_analyzer::STOP_WORDS),
                                              std::end(keyword_analyzer::STOP_WORDS));
    EXPECT_EQ(distinct.size(), 154u);
}

TEST(KeywordAnalyzer, JsonHasTheReportKeys) {
    const KeywordStat stat{.keyword = "网站",
                           .frequency = 3,
                           .density = 42.86,
                           .in_title = true,
                           .in_h1 = false,
                           .in_meta_description = false,
                           .page_path = "a.html"};
    JsonWriter writer;
    keyword_analyzer::write_keyword(writer, stat);
    // The keys come out in alphabetical order, not in the order of the struct's fields, and the
    // comparison is on exact text.
    EXPECT_EQ(writer.text(),
              R"({"density":42.86,"frequency":3,"in_h1":false,"in_meta_description":false,)"
              R"("in_title":true,"keyword":"网站","page_path":"a.html"})");
}

} // namespace
