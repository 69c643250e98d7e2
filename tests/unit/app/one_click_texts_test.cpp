/*
 * Pins the exact strings and numbers that the one-click helpers produce: sizes, percentages,
 * scores, quality bytes, progress lines and log blocks. The formatter tests walk a table of inputs
 * and expected results, while the progress and log tests call the builders directly with chosen
 * numbers. The tests share no state, so they do not depend on the order they run in. Wording and
 * rounding are compared literally, so a changed space or decimal fails here.
 */
#include "app/one_click/number_text.h"
#include "app/one_click/one_click_texts.h"
#include "app/one_click/progress_texts.h"
#include "core/size_text.h"

#include <cmath>
#include <limits>
#include <tuple>

#include <gtest/gtest.h>

TEST(SizeText, UsesBinaryUnitsWithTheirDecimals) {
    // The rows sit on both sides of the unit boundaries. 1048575 / 1024 is 1023.999, which rounds
    // to "1024.0 KB": the unit follows from the byte count, before rounding. GB takes two
    // decimals, so five units plus a quarter (268435456) read 5.25.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5ull * 1073741824 + 268435456, "5.25 GB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(app::size_text(bytes), text) << bytes;
    }
}

TEST(SavedPercentText, IsOneDecimalAndNegativeWhenTheOutputGrew) {
    struct Case {
        std::uint64_t before;
        std::uint64_t after;
        const char* text;
    };
    // The share is (before - after) / before: 2000 to 500 saves 1500, so 75.0%. Going from 1000 to
    // 1250 must give -25.0%, which a plain unsigned subtraction would wrap. A before of 0 has no
    // ratio and reads "0%", while an unchanged 1000 is computed and reads "0.0%".
    const Case cases[] = {
        {2000, 500, "75.0%"},  {0, 0, "0%"},         {0, 700, "0%"},  {1000, 1250, "-25.0%"},
        {1000, 1042, "-4.2%"}, {1000, 1000, "0.0%"}, {3, 1, "66.7%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::saved_percent_text(c.before, c.after), c.text) << c.before << "/" << c.after;
    }
}

TEST(KeptSourcesNote, NamesTheKindsOfFileThatKeepTheSources) {
    using app::KeptSourceNamers;
    // The printed number is the separate count, not the sum of the namers: {1, 1, 2, 1} adds up to
    // 5 while the text says 4. A namer above zero merely adds its kind to the slash-separated
    // list.
    const std::tuple<std::uint64_t, KeptSourceNamers, const char*> cases[] = {
        {1, {.style_sheets = 1}, "保留 1 张原图：仍被 CSS 引用"},
        {3, {.style_sheets = 2, .pages = 1}, "保留 3 张原图：仍被 CSS/页面引用"},
        {12, {.share_tags = 12}, "保留 12 张原图：仍被分享标签引用"},
        {4, {1, 1, 2, 1}, "保留 4 张原图：仍被 CSS/页面/分享标签/其他文件引用"},
        {2, {.pages = 1, .other_files = 1}, "保留 2 张原图：仍被页面/其他文件引用"},
    };
    for (const auto& [count, named_by, text] : cases) {
        EXPECT_EQ(app::kept_sources_note(count, named_by), text);
    }
}

TEST(CappedScoreText, StopsAtOneHundred) {
    EXPECT_EQ(app::capped_score_text(0), "0");
    EXPECT_EQ(app::capped_score_text(86), "86");
    EXPECT_EQ(app::capped_score_text(100), "100");
    EXPECT_EQ(app::capped_score_text(135), "100");
}

TEST(QualityByte, ClampsAndTruncates) {
    // The fraction is cut, not rounded, so 255.9 gives 255. Clamping has to come before the
    // conversion, because converting an out-of-range double to an integer is undefined; NaN fails
    // ordinary comparisons and still has to end at 0.
    const std::pair<double, int> cases[] = {
        {80.7, 80},
        {-5, 0},
        {300, 255},
        {255.9, 255},
        {0.99, 0},
        {10, 10},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 255},
    };
    for (const auto& [quality, byte] : cases) {
        EXPECT_EQ(app::quality_byte(quality), byte) << quality;
    }
}

TEST(NumberText, IsTheShortestDecimalWithoutTrailingZero) {
    // The float nearest 80.7 widens to about 80.699997, so the shortest text for the double itself
    // would carry a tail of digits. Large values stay free of an exponent, and -0.0 loses its
    // sign.
    const std::pair<double, const char*> cases[] = {
        {80, "80"},
        {62.5, "62.5"},
        {5, "5"},
        {92.0, "92"},
        {87.5, "87.5"},
        {static_cast<float>(80.7), "80.7"}, // a float property read back as double
        {0.1, "0.1"},
        {-3, "-3"},
        {-0.0, "0"},
        {1204, "1204"},
        {16777216.0, "16777216"},
        {1e20, "100000000000000000000"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(app::number_text(value), text) << value;
    }
}

TEST(ProgressDisplay, ScalesEachStageIntoItsShareOfTheBar) {
    // The expected values fit images filling the bar from 0.3 to 0.7: 0.3 + 0.75 * 0.4 = 0.6.
    // Pages continue from 0.7 to 0.95, so one of two gives 0.7 + 0.5 * 0.25 = 0.825.
    const auto image = app::image_progress_display(3, 4, "img/a.png");
    EXPECT_EQ(image.text, "处理图片 3/4: img/a.png");
    EXPECT_FLOAT_EQ(image.stage, 0.75f);
    EXPECT_FLOAT_EQ(image.overall, 0.6f);

    const auto page = app::html_progress_display(1, 2, "/site/index.html");
    EXPECT_EQ(page.text, "处理 HTML 1/2: /site/index.html");
    EXPECT_FLOAT_EQ(page.overall, 0.825f);

    // A total of 0 counts as 1 instead of dividing by zero.
    const auto empty = app::image_progress_display(1, 0, "x.png");
    EXPECT_EQ(empty.text, "处理图片 1/0: x.png");
    EXPECT_FLOAT_EQ(empty.stage, 1.0f);
    EXPECT_FLOAT_EQ(empty.overall, 0.7f);
    EXPECT_FLOAT_EQ(app::html_progress_display(2, 2, "p").overall, 0.95f);
}

TEST(OneClickLog, ScanDoneAndErrorBlocksFollowTheOldLog) {
    const app::ScanCounts counts{.total = 6, .html = 0, .images = 1, .css = 1, .js = 2, .other = 2};
    EXPECT_EQ(app::scan_result_log("[扫描] 正在分析目录...\n", counts),
              "[扫描] 正在分析目录...\n\n[扫描] 共 6 项 (HTML:0 图片:1 CSS:1 JS:2 其他:2)\n");

    // The score is logged as given: 135 stays 135 here, although capped_score_text would show 100.
    const app::RunSummary summary{.pages = 3, .images = 4, .alts_added = 2, .score = 135};
    EXPECT_EQ(
        app::optimize_done_log("L\n", summary),
        "L\n\n===== 优化完成 =====\n处理文件: 3 个 | 图片: 4 张 | Alt补充: 2 个 | SEO评分: 135 分");

    EXPECT_EQ(app::optimize_error_log("L\n", AppError::io("磁盘已满")),
              "L\n\n===== 错误 =====\nIO 错误: 磁盘已满");
}
