#include "support/main_window_fixture.h"

#include <QQmlProperty>
#include <vector>

using app::MainWindow;

namespace {

// The items that a user acts on or reads, of `root`'s visible sub-tree: buttons (check boxes
// among them), text fields, and the texts named in `texts`.
std::vector<QQuickItem*> controls(QQuickItem* root, const std::vector<QString>& texts = {}) {
    std::vector<QQuickItem*> found;
    std::vector<QQuickItem*> pending{root};
    while (!pending.empty()) {
        QQuickItem* next = pending.back();
        pending.pop_back();
        if (!next->isVisible() || next->opacity() == 0) {
            continue;
        }
        if (next->inherits("QQuickAbstractButton") || next->inherits("QQuickTextField") ||
            std::find(texts.begin(), texts.end(), next->objectName()) != texts.end()) {
            found.push_back(next);
        }
        const auto children = next->childItems();
        pending.insert(pending.end(), children.begin(), children.end());
    }
    return found;
}

QString name_of(QQuickItem* item) {
    const QString text = QQmlProperty::read(item, "text").toString();
    return item->objectName() + (text.isEmpty() ? QString() : " \"" + text + "\"");
}

// The controls that are not wholly to be seen, one a line: outside the window, or outside the
// part of a clipping ancestor (a scrolled list or column) that is shown.
std::string out_of_sight(QQuickWindow& window, const std::vector<QQuickItem*>& items) {
    QStringList hidden;
    const QRectF shown(QPointF(0, 0), window.size());
    for (QQuickItem* item : items) {
        const QRectF place = item->mapRectToScene(item->boundingRect());
        bool seen = shown.contains(place);
        for (QQuickItem* up = item->parentItem(); up != nullptr && seen; up = up->parentItem()) {
            if (up->clip()) {
                seen = up->mapRectToScene(up->boundingRect())
                           .adjusted(-0.5, -0.5, 0.5, 0.5)
                           .contains(place);
            }
        }
        if (!seen) {
            hidden << QStringLiteral("%1 at %2,%3 %4×%5")
                          .arg(name_of(item))
                          .arg(place.x())
                          .arg(place.y())
                          .arg(place.width())
                          .arg(place.height());
        }
    }
    return hidden.join(QLatin1Char('\n')).toStdString();
}

// The main window at the smallest size it can be given.
class MinimumSizeTest : public MainWindowFixture {
protected:
    void show_at_minimum() {
        show();
        window().set_input_dir("/home/user/sites/handbook");
        window().set_output_dir("/home/user/sites/handbook_optimized");
        view().resize(view().minimumSize());
        ASSERT_TRUE(wait_for_frames(view(), 2));
        ASSERT_EQ(view().size(), QSize(752, 520));
    }

    void settle() { ASSERT_TRUE(wait_for_frames(view(), 2)); }

    // A finished run with everything its result panel can show.
    void finished_run() {
        window().set_result_original_size("96.4 MB");
        window().set_result_new_size("41.0 MB");
        window().set_result_saved_percent("57.5%");
        window().set_result_score("100");
        window().set_result_alt_count("234");
        window().set_scan_total_count(1204);
        window().set_result_processed_count(1199);
        window().set_result_skipped_count(5);
        window().set_result_kept_sources_note("保留 12 张原图：仍被 CSS/页面引用");
        window().set_seo_step(4);
    }
};

} // namespace

// Every button of the folder bar and of each step's panels, the deploy panel's message with
// them, lies in the window; the form column, taller than the window, scrolls to its end.
TEST_F(MinimumSizeTest, TheOneClickPageKeepsEveryButtonAndMessageInTheWindow) {
    show_at_minimum();
    const std::vector<QString> texts{"deployMessage", "connectionText", "resultValue",
                                     "keptSourcesNote"};
    struct Case {
        const char* name;
        std::function<void()> state;
    };
    const Case cases[] = {
        {"start", [] {}},
        {"confirm",
         [&] {
             window().set_scan_total_count(1204);
             window().set_action_button_text("确认优化");
             window().set_seo_step(2);
         }},
        {"processing",
         [&] {
             window().set_optimize_busy(true);
             window().set_optimize_progress_text("处理图片 61/812: images/holiday-61.jpg");
             window().set_seo_step(3);
         }},
        {"result",
         [&] {
             window().set_optimize_busy(false);
             window().set_action_button_text("开始优化");
             finished_run();
         }},
        {"deploying",
         [&] {
             window().set_deploy_status_text("上传中 61/240 (25%), 0 失败");
             window().set_deploy_busy(true);
             window().set_deploy_progress(25);
         }},
        {"deployed",
         [&] {
             window().set_deploy_busy(false);
             window().set_ssh_connected(true);
             window().set_deploy_status_text(
                 "对比完成：共 240 项差异\n远程目录 /var/www/handbook 不存在，上传时将创建");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.state();
        settle();
        EXPECT_EQ(out_of_sight(view(), controls(item("seoFolderBar"))), "");
        EXPECT_EQ(out_of_sight(view(), controls(item("stepArea"), texts)), "");
        screenshot(std::string("minimum_size_one_click_") + c.name);
    }
    EXPECT_NE(find_item(item("stepArea"), "syncStepButton"), nullptr);

    // The form is taller than the window: it scrolls, and at its end its last note is seen.
    QQuickItem* form = item("formColumn");
    const double end = form->property("contentHeight").toDouble() - form->height();
    ASSERT_GT(end, 0);
    form->setProperty("contentY", end);
    settle();
    std::vector<QQuickItem*> notes;
    for (QQuickItem* note : find_items(form, QStringLiteral("scoreNote"))) {
        notes.push_back(note);
    }
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(out_of_sight(view(), {notes.back()}), "");
}

// The deploy panel's longest message (eight lines, the rest elided) under an upload's progress:
// seen whole, once the step column, where it does not fit, is scrolled to its end.
TEST_F(MinimumSizeTest, TheLongestDeployMessageIsSeenAtTheEndOfTheStepColumn) {
    show_at_minimum();
    finished_run();
    QString message = QStringLiteral("上传中 61/240 (25%), 2 失败");
    for (int line = 1; line <= 12; ++line) {
        message += QStringLiteral("\n权限不足: assets/figures/chapter-%1/图-%1.png").arg(line);
    }
    window().set_deploy_status_text(message);
    window().set_deploy_busy(true);
    settle();
    QQuickItem* steps = item("stepArea");
    const double end = steps->property("contentHeight").toDouble() - steps->height();
    ASSERT_GT(end, 0) << "the panels fit: nothing to scroll";
    steps->setProperty("contentY", end);
    settle();
    std::vector<QQuickItem*> last_rows;
    for (const char* name : {"deployMessage", "deployProgressRow"}) {
        last_rows.push_back(find_item(steps, QString::fromUtf8(name)));
        ASSERT_NE(last_rows.back(), nullptr) << name;
    }
    EXPECT_EQ(out_of_sight(view(), last_rows), "");
    screenshot("minimum_size_long_deploy_message");
}

// The compare window in the smallest main window: its rows, every button and a status of
// three lines are inside the window, the list between them at least a row high.
TEST_F(MinimumSizeTest, TheCompareWindowKeepsEveryButtonAndItsStatusInTheWindow) {
    show_at_minimum();
    window().set_ssh_profile_label("deploy@handbook-server.example.org（生产环境）");
    window().set_ssh_profile_index(0);
    window().set_sync_local_path("/home/user/sites/handbook_optimized");
    window().set_sync_status(
        "上传完成 238 个，失败 2 个\n权限不足: img/a.png\n空间不足: img/b.png");
    window().set_sync_diff_count(2);
    window().set_sync_selected_count(2);
    window().set_sync_window_visible(true);
    settle();
    const std::vector<QString> texts{"syncStatusText", "selectionCounter", "profileLabel",
                                     "connectionState"};
    for (const bool uploading : {false, true}) {
        SCOPED_TRACE(uploading ? "uploading" : "idle");
        window().set_sync_uploading(uploading);
        window().set_ssh_connected(uploading);
        settle();
        EXPECT_EQ(out_of_sight(view(), controls(item("fileSyncWindow"), texts)), "");
        EXPECT_GE(item("fileListFrame")->height(), 8 + 28 + 8);
        screenshot(uploading ? "minimum_size_compare_uploading" : "minimum_size_compare");
    }
}

// The settings page and the dialogs over the smallest main window: every button and field is
// inside the window (or, on the settings page, reached by its own scrolling).
TEST_F(MinimumSizeTest, TheSettingsPageAndTheDialogsKeepTheirButtonsInTheWindow) {
    show_at_minimum();
    window().set_new_version("1.2.0");
    struct Case {
        const char* name;
        void (MainWindow::*show)(const bool&);
        const char* root;
    };
    const Case cases[] = {
        {"settings", &MainWindow::set_config_page_visible, "smartConfigPage"},
        {"about", &MainWindow::set_about_visible, "aboutDialog"},
        {"update", &MainWindow::set_update_prompt_visible, "updatePrompt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (window().*c.show)(true);
        settle();
        EXPECT_EQ(out_of_sight(view(), controls(item(c.root))), "");
        screenshot(std::string("minimum_size_") + c.name);
        (window().*c.show)(false);
    }
}
