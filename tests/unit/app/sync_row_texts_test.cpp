/*
 * Checks the texts and index lookups behind the sync list. Sizes and labels are compared
 * literally, while the folder and selection helpers work on positions in the same diff vector, so
 * its order has to stay fixed between building the list and using the indices.
 */
#include "app/sync/sync_tree.h"

#include <gtest/gtest.h>

TEST(SyncRowTexts, SizesHaveNoUnitAboveMegabytes) {
    // MB is the last unit and takes two decimals: 3 << 30 bytes are 3072 MB. The ull suffix
    // matters, since that shift does not fit a 32-bit int.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.00 MB"},
        {3ull << 30, "3072.00 MB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(app::size_text_short(bytes), text) << bytes;
    }
}

TEST(SyncRowTexts, LabelsNameTheKindTheFileAndItsSizes) {
    // The sizes are given as local, then remote, but a modified row prints remote → local. An
    // added row shows the local size alone, a deleted one the remote size.
    const std::pair<DiffEntry, const char*> cases[] = {
        {{"dir/name", 1536, 2048, DiffKind::Modified}, "[修改] name  (2.0 KB → 1.5 KB)"},
        {{"index.html", 1023, 0, DiffKind::Added}, "[新增] index.html  (1023 B)"},
        {{"a/b/old.css", 0, 1048576, DiffKind::Deleted}, "[删除] old.css  (1.00 MB)"},
    };
    for (const auto& [entry, label] : cases) {
        EXPECT_EQ(app::file_row_label(entry), label);
    }
}

TEST(SyncRowTexts, SelectionAndFolderPositionsFollowTheListOrder) {
    const std::vector<DiffEntry> diff = {{"index.html", 1, 0, DiffKind::Added},
                                         {"css/a.css", 1, 0, DiffKind::Added},
                                         {"css/sub/b.css", 1, 0, DiffKind::Added},
                                         {"css/c.css", 1, 0, DiffKind::Added}};
    // A folder owns just its direct files, so css/sub/b.css at index 2 is left out for "css". The
    // empty folder name gives nothing, even though index.html lies at the top.
    EXPECT_EQ(app::folder_entry_indices(diff, "css"), (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(app::folder_entry_indices(diff, "css/sub"), (std::vector<std::size_t>{2}));
    EXPECT_TRUE(app::folder_entry_indices(diff, "").empty());
    // A missing flag counts as not set.
    const auto chosen = app::selected_entries(diff, {true, false, true});
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0].path, "index.html");
    EXPECT_EQ(chosen[1].path, "css/sub/b.css");
}
