#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// Chinese keyword statistics of one page: windows of 2 to 4 ideographs taken from the runs of
// the page's text, counted without a dictionary; the 50 most frequent that occur more than
// once are kept.
namespace keyword_analyzer {

// Common function words that are never keywords. "怎样" is listed twice, as it always was.
inline constexpr std::string_view STOP_WORDS[] = {
    "的",   "了",   "在",   "是",   "我",   "有",   "和",   "就",   "不",   "人",
    "都",   "一",   "一个", "上",   "也",   "很",   "到",   "说",   "要",   "去",
    "你",   "会",   "着",   "没有", "看",   "好",   "自己", "这",   "他",   "她",
    "它",   "们",   "那",   "些",   "所",   "为",   "所以", "因为", "但是", "然而",
    "而且", "虽然", "可以", "这个", "那个", "什么", "怎么", "怎样", "如何", "为什么",
    "如果", "之",   "将",   "把",   "被",   "从",   "以",   "对",   "与",   "及",
    "或",   "等",   "等等", "啊",   "吧",   "吗",   "呢",   "哦",   "嗯",   "哈",
    "呀",   "嘛",   "啦",   "哟",   "用",   "让",   "向",   "又",   "才",   "更",
    "最",   "只",   "已",   "还",   "并",   "而",   "且",   "但",   "却",   "当",
    "每",   "各",   "两",   "三",   "四",   "五",   "能",   "想",   "做",   "知道",
    "觉得", "应该", "可能", "需要", "能够", "开始", "出来", "起来", "过来", "回去",
    "进行", "使用", "通过", "目前", "现在", "已经", "正在", "比较", "非常", "特别",
    "真的", "其它", "其他", "其中", "这里", "那里", "哪里", "这样", "那样", "怎样",
    "更多", "相关", "所有", "一些", "一种", "各种", "不同", "一样", "关于", "之后",
    "之前", "以后", "以前", "时候", "问题", "情况", "方法", "方式", "方面", "还是",
    "只是", "就是", "的话", "不会", "不是"};

inline constexpr std::size_t max_keywords_per_page = 50;
inline constexpr std::size_t longest_window = 4;

struct KeywordStat {
    std::string keyword;
    std::uint64_t frequency = 0;
    double density = 0; // percent of the page's text length, two decimals
    bool in_title = false;
    bool in_h1 = false;
    bool in_meta_description = false;
    std::string page_path;

    friend bool operator==(const KeywordStat&, const KeywordStat&) = default;
};

// The stop-word set, built once per analysis run, and the shortest counted window.
class KeywordAnalyzer {
public:
    KeywordAnalyzer();
    bool is_stop_word(std::string_view window) const { return stop_words_.contains(window); }
    std::size_t min_length() const { return 2; }

private:
    std::unordered_set<std::string_view> stop_words_;
};

// The counts of one page, keyed by window text. Windows keep the order in which they first
// occur, so keywords of equal frequency come out in reading order, the same on every run.
// The keys point into the page's text, which must outlive the table.
class KeywordCounts {
public:
    void add(std::string_view window);
    const std::vector<std::pair<std::string_view, std::uint64_t>>& entries() const {
        return entries_;
    }

private:
    std::unordered_map<std::string_view, std::size_t> index_;
    std::vector<std::pair<std::string_view, std::uint64_t>> entries_;
};

// The text outside tags, script and style elements, not yet collapsed.
std::string scan_visible_text(std::string_view source);

// Whether a character is a Chinese ideograph (the three CJK ranges the statistics use).
bool is_chinese_char(char32_t character);

// Adds every window of 2 to 4 characters of one run of ideographs that is no stop word.
void count_ngrams(const KeywordAnalyzer& analyzer, std::string_view run, KeywordCounts& counts);

// What a page's keywords are measured against. A keyword is made of ideographs only, which
// have no case, so looking it up in these texts as written gives the same answer as looking
// it up in their lower-cased forms.
struct PageContext {
    std::size_t total_chars = 0;
    std::string title;
    std::string h1_text;          // the h1 texts joined with single spaces
    std::string meta_description; // "" when the page has none
    std::string page_path;
};

// One counted window as a keyword; nothing when it occurs only once.
std::optional<KeywordStat> build_keyword_stats(std::string_view window, std::uint64_t count,
                                               const PageContext& page);

// Stable sort by frequency, highest first (insertion for short lists).
void sort_by_count(std::vector<KeywordStat>& stats);
void insert_by_count(std::vector<KeywordStat>& stats);

// The keywords of one page, at most 50, most frequent first.
std::vector<KeywordStat> extract_keywords(const KeywordAnalyzer& analyzer, std::string_view source,
                                          std::string_view title,
                                          const std::vector<std::string>& h1_texts,
                                          const std::optional<std::string>& meta_description,
                                          std::string_view page_path);

// A keyword as the analysis report writes it.
nlohmann::json to_json(const KeywordStat& stat);

} // namespace keyword_analyzer
