/*
 * Checks a list model that shows a log text as one row per line. Each case shows one text,
 * connects to the model's signals, shows a second text, and compares the rows and the notices
 * sent. The point is which notice is sent, since a reset would make a view lose its place.
 */
#include "app/log_lines.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// What a change of the shown log told a view: rows added, rows changed in place, resets.
struct Notices {
    QStringList added;   // "first-last"
    QStringList changed; // "first-last"
    int resets = 0;
};

// Reads the rows through data() and the line role, as a view would, and not from the stored text.
QStringList rows(const app::LogLines& lines) {
    QStringList shown;
    for (int row = 0; row < lines.rowCount(); ++row) {
        shown << lines.data(lines.index(row), app::LogLines::LineRole).toString();
    }
    return shown;
}

} // namespace

// A growing log adds rows and finishes its last line, so a view keeps its place; anything else
// (a new scan's text, a shorter text) replaces the rows.
TEST(LogLines, AGrowingLogAddsRowsAndAnyOtherTextReplacesThem) {
    struct Case {
        const char* before;
        const char* after;
        QStringList rows;
        QStringList added;
        QStringList changed;
        int resets;
    };
    // A text ending in a newline has an empty last row, which the next line fills. So "a\n"
    // growing to "a\nb\nc\n" changes row 1 from "" to "b" and adds rows 2 to 3. With "a\n\n" that
    // row stays empty and only row 2 is new. The same text again sends nothing.
    const Case cases[] = {
        {"", "[扫描] 正在分析目录...\n", {"[扫描] 正在分析目录...", ""}, {"1-1"}, {"0-0"}, 0},
        {"a\n", "a\nb\nc\n", {"a", "b", "c", ""}, {"2-3"}, {"1-1"}, 0},
        {"a\n", "a\n\n", {"a", "", ""}, {"2-2"}, {}, 0},
        {"a\nhalf", "a\nhalf line\nb", {"a", "half line", "b"}, {"2-2"}, {"1-1"}, 0},
        {"a\nhalf", "a\nhalf line", {"a", "half line"}, {}, {"1-1"}, 0},
        {"a\nb\n", "x\n", {"x", ""}, {}, {}, 1},
        {"a\nb\n", "a\n", {"a", ""}, {}, {}, 1},
        {"a\nb\n", "a\nb\n", {"a", "b", ""}, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " → " + c.after);
        app::LogLines lines;
        // Shown before the signals are connected, so the notices hold only what the second text
        // causes.
        lines.show(QString::fromUtf8(c.before));
        Notices notices;
        QObject::connect(&lines, &QAbstractItemModel::rowsInserted,
                         [&](const QModelIndex&, int first, int last) {
                             notices.added << QStringLiteral("%1-%2").arg(first).arg(last);
                         });
        QObject::connect(&lines, &QAbstractItemModel::dataChanged,
                         [&](const QModelIndex& first, const QModelIndex& last) {
                             notices.changed
                                 << QStringLiteral("%1-%2").arg(first.row()).arg(last.row());
                         });
        QObject::connect(&lines, &QAbstractItemModel::modelReset, [&] { ++notices.resets; });

        lines.show(QString::fromUtf8(c.after));
        EXPECT_EQ(rows(lines), c.rows);
        EXPECT_EQ(lines.text(), QString::fromUtf8(c.after));
        EXPECT_EQ(notices.added, c.added);
        EXPECT_EQ(notices.changed, c.changed);
        EXPECT_EQ(notices.resets, c.resets);
    }
}

TEST(LogLines, AnEmptyLogIsOneEmptyRowAsInATextArea) {
    app::LogLines lines;
    EXPECT_EQ(rows(lines), QStringList{QString()});
    lines.show(" 就绪\n");
    // Clearing a filled log must lead back to the single empty row, not to zero rows.
    lines.show({});
    EXPECT_EQ(rows(lines), QStringList{QString()});
    EXPECT_EQ(lines.roleNames().value(app::LogLines::LineRole), "line");
}
