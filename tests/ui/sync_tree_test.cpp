/*
 * Checks how a list of file differences becomes the rows of the sync tree, and how selecting and
 * folding act on it. The fixture shares its cells with the installed handlers, so a test can write
 * a comparison into them directly, without running one. It then rebuilds the tree, fires window
 * callbacks and reads the resulting rows back. Selection is kept per difference and not per row,
 * which is why folding changes the rows but not the count.
 */
#include "support/main_window_fixture.h"

#include "app/sync/sync_handlers.h"
#include "core/locked_cell.h"

using app::FileRow;
using app::MainWindow;

namespace {

class SyncTreeTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        cells_ = {std::make_shared<app::LockedCell<std::vector<DiffEntry>>>(),
                  std::make_shared<app::LockedCell<std::vector<bool>>>(),
                  std::make_shared<app::LockedCell<std::set<std::string>>>()};
        app::SyncServices services;
        // The handlers get the same cells the tests hold; with separate ones, compared() would
        // fill lists that the callbacks never look at.
        services.cells = cells_;
        app::install_sync_handlers(window(), services);
    }

    // A finished comparison: the list, all flags clear, the tree rebuilt.
    void compared(std::vector<DiffEntry> diff) {
        // The flags are sized first because the next line moves the list away. There must be one
        // flag per difference.
        cells_.selected->value.assign(diff.size(), false);
        cells_.diff->value = std::move(diff);
        app::rebuild_file_tree(window(), cells_);
    }

    std::vector<std::string> labels() {
        std::vector<std::string> shown;
        for (const FileRow& row : window().get_sync_file_rows()) {
            shown.push_back(row.label.toStdString());
        }
        return shown;
    }
    // One value per row, folder rows included, so the positions match labels().
    std::vector<bool> checks() {
        std::vector<bool> shown;
        for (const FileRow& row : window().get_sync_file_rows()) {
            shown.push_back(row.checked);
        }
        return shown;
    }

    app::SyncCells cells_;
};

// Four differences give six rows: one root file, two folder rows and three files below them. The
// css entries are kept apart here to show that they are grouped.
const std::vector<DiffEntry> six_rows = {{"index.html", 10, 0, DiffKind::Added},
                                         {"css/a.css", 2048, 0, DiffKind::Added},
                                         {"images/icons/x.png", 5, 5, DiffKind::Modified},
                                         {"css/b.css", 0, 7, DiffKind::Deleted}};

} // namespace

TEST_F(SyncTreeTest, RootFilesComeFirstThenOneRowPerFolderInByteOrder) {
    compared(six_rows);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(labels(), (std::vector<std::string>{
                            "[新增] index.html  (10 B)",
                            "▼ 📁 css/",
                            "[新增] a.css  (2.0 KB)",
                            "[删除] b.css  (7 B)",
                            "▼ 📁 images/icons/",
                            "[修改] x.png  (5 B → 5 B)",
                        }));
    const auto rows = window().get_sync_file_rows();
    EXPECT_EQ(rows[0].path, "index.html");
    // A folder row carries no path; callbacks name it by its label instead.
    EXPECT_TRUE(rows[1].path.isEmpty());
    EXPECT_EQ(rows[3].path, "css/b.css");
    EXPECT_EQ(window().get_sync_selected_count(), 0);

    compared({});
    EXPECT_TRUE(window().get_sync_file_rows().isEmpty());
}

TEST_F(SyncTreeTest, CollapsedFoldersHideTheirRowsButKeepTheirSelection) {
    compared(six_rows);
    window().sync_select_all();
    // The label is passed exactly as shown, so the arrow differs between folding and unfolding.
    window().toggle_folder(QStringLiteral("▼ 📁 css/"));
    EXPECT_EQ(labels(), (std::vector<std::string>{
                            "[新增] index.html  (10 B)",
                            "▶ 📁 css/",
                            "▼ 📁 images/icons/",
                            "[修改] x.png  (5 B → 5 B)",
                        }));
    EXPECT_TRUE(window().get_sync_file_rows()[1].collapsed);
    EXPECT_EQ(window().get_sync_selected_count(), 4);

    window().toggle_folder(QStringLiteral("▶ 📁 css/"));
    EXPECT_EQ(labels().size(), 6u);
    window().sync_deselect_all();
    EXPECT_EQ(window().get_sync_selected_count(), 0);
}

TEST_F(SyncTreeTest, APartlySelectedFolderShowsUncheckedAndItsBoxSelectsAll) {
    compared(six_rows);
    window().toggle_file_selection(QStringLiteral("css/a.css"));
    // Row 2 is a.css. Row 1, its folder, stays unchecked because b.css is not selected.
    EXPECT_EQ(checks(), (std::vector<bool>{false, false, true, false, false, false}));

    window().toggle_folder_selection(QStringLiteral("▼ 📁 css/"));
    EXPECT_EQ(checks(), (std::vector<bool>{false, true, true, true, false, false}));
    window().toggle_folder_selection(QStringLiteral("▼ 📁 css/"));
    EXPECT_EQ(checks(), (std::vector<bool>{false, false, false, false, false, false}));

    // Unknown paths, positions out of range and labels without a folder change nothing.
    window().toggle_file_selection(QStringLiteral("nowhere.html"));
    window().toggle_row_selection(-1);
    // Positions count the differences, so 4 is one past the end although the tree has six rows.
    window().toggle_row_selection(4);
    window().toggle_folder_selection(QStringLiteral("css/"));
    EXPECT_EQ(window().get_sync_selected_count(), 0);
    window().toggle_row_selection(0);
    EXPECT_EQ(checks()[0], true);
    EXPECT_EQ(window().get_sync_selected_count(), 1);
}
