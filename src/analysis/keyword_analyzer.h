#pragma once

#include "analysis/json_writer.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Chinese keyword statistics of one page: windows of 2 to 4 ideographs taken from the runs of
// the page's text, counted without a dictionary; the 50 most frequent that occur more than
// once are kept.
namespace keyword_analyzer {

// Common function words that are never keywords. "怎样" is listed twice, as it always was.
inline constexpr std::string_view STOP_WORDS[] = {
    "的",   "了",   "在",   "是",   "我",   "有",     "和",   "就",   "不",   "人",   "都",
    "一",   "一个", "上",   "也",   "很",   "到",     "说",   "要",   "去",   "你",   "会",
    "着",   "没有", "看",   "好",   "自己", "这",     "他",   "她",   "它",   "们",   "那",
    "些",   "所",   "为",   "所以", "因为", "但是",   "然而", "而且", "虽然", "可以", "这个",
    "那个", "什么", "怎么", "怎样", "如何", "为什么", "如果", "之",   "将",   "把",   "被",
    "从",   "以",   "对",   "与",   "及",   "或",     "等",   "等等", "啊",   "吧",   "吗",
    "呢",   "哦",   "嗯",   "哈",   "呀",   "嘛",     "啦",   "哟",   "用",   "让",   "向",
    "又",   "才",   "更",   "最",   "只",   "已",     "还",   "并",   "而",   "且",   "但",
    "却",   "当",   "每",   "各",   "两",   "三",     "四",   "五",   "能",   "想",   "做",
    "知道", "觉得", "应该", "可能", "需要", "能够",   "开始", "出来", "起来", "过来", "回去",
    "进行", "使用", "通过", "目前", "现在", "已经",   "正在", "比较", "非常", "特别", "真的",
    "其它", "其他", "其中", "这里", "那里", "哪里",   "这样", "那样", "怎样", "更多", "相关",
    "所有", "一些", "一种", "各种", "不同", "一样",   "关于", "之后", "之前", "以后", "以前",
    "时候", "问题", "情况", "方法", "方式", "方面",   "还是", "只是", "就是", "的话", "不会",
    "不是"};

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

// A window of 2 to 4 ideographs packed into one number, 16 bits per character, first
// character highest. Every ideograph lies in the Basic Multilingual Plane and is non-zero, so
// the packing is exact and windows of different lengths never share a key.
using WindowKey = std::uint64_t;

// An open-addressing table from window keys to counts that remembers the order in which keys
// first arrived, so keywords of equal frequency come out in reading order on every run.
class WindowTable {
public:
    struct Entry {
        WindowKey key = 0;
        std::uint64_t count = 0;
    };

    // Makes room for `count` keys without growing.
    void reserve(std::size_t count);
    // Adds one occurrence of `key`.
    void add(WindowKey key);
    bool contains(WindowKey key) const;
    const std::vector<Entry>& entries() const { return entries_; }

private:
    struct Slot {
        WindowKey key = 0;       // 0 when free: no window packs to 0
        std::uint32_t index = 0; // into entries_
    };

    std::size_t slot_of(WindowKey key) const;
    void rehash(unsigned slot_bits);

    std::vector<Slot> slots_;
    unsigned slot_bits_ = 0; // slots_.size() == 2^slot_bits_
    std::vector<Entry> entries_;
};

// The stop-word set, built once per analysis run, and the shortest counted window.
class KeywordAnalyzer {
public:
    KeywordAnalyzer();
    bool is_stop_word(WindowKey window) const { return stop_words_.contains(window); }
    std::size_t min_length() const { return 2; }

private:
    // Only entries of 2 to 4 characters can ever equal a window; the others are left out.
    WindowTable stop_words_;
};

// Stable sort by frequency, highest first: insertion for short lists, merging for longer.
template <typename Counted> void insert_by_count(std::vector<Counted>& items) {
    for (std::size_t index = 1; index < items.size(); ++index) {
        for (std::size_t slot = index;
             slot > 0 && items[slot].frequency > items[slot - 1].frequency; --slot) {
            std::swap(items[slot], items[slot - 1]);
        }
    }
}

template <typename Counted> void sort_by_count(std::vector<Counted>& items) {
    constexpr std::size_t merge_from = 21;
    if (items.size() < merge_from) {
        insert_by_count(items);
    } else {
        std::ranges::stable_sort(items, [](const Counted& first, const Counted& second) {
            return first.frequency > second.frequency;
        });
    }
}

// The keywords of one page, at most 50, most frequent first.
std::vector<KeywordStat> extract_keywords(const KeywordAnalyzer& analyzer, std::string_view source,
                                          std::string_view title,
                                          const std::vector<std::string>& h1_texts,
                                          const std::optional<std::string>& meta_description,
                                          std::string_view page_path);

// A keyword as the analysis report writes it (keys ascending).
void write_keyword(JsonWriter& writer, const KeywordStat& stat);

} // namespace keyword_analyzer
