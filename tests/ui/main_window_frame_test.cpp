/*
 * Checks the geometry, stacking, colours and clicks of the main window's frame. One static table
 * gives each tab's item, label and callback setter, and both the layout test and the click test
 * walk it from left to right. The other tests toggle window properties and watch the items that
 * follow them, or sample pixels of a screenshot. The sizes build on one another: a strip of 34 and
 * a line of 2 put the page at y 36.
 */
#include "support/main_window_fixture.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlProperty>
#include <vector>

using app::MainWindow;

namespace {

// One tab: the name its item is found by, the label expected on it, and the MainWindow setter that
// installs its click handler.
struct Tab {
    const char* object_name;
    const char* label;
    void (MainWindow::*install)(std::function<void()>);
};

// Row order is the expected order on screen, since the layout test adds up the widths along it.
const std::vector<Tab>& tabs() {
    static const std::vector<Tab> list = {
        {"tabNative", "一键SEO", &MainWindow::on_open_native_page},
        {"tabSeoWeb", "SEO/GEO 增强", &MainWindow::on_open_seo_web_page},
        {"tabOps", "智能防护", &MainWindow::on_open_ops_page},
        {"tabConfig", "智能配置", &MainWindow::on_show_config_page},
        {"tabAbout", "关于", &MainWindow::on_show_about},
    };
    return list;
}

QColor colour(const QQuickItem* item) {
    // An item without this property reads as an invalid colour, which equals none of the expected
    // ones.
    return QQmlProperty::read(item, QStringLiteral("color")).value<QColor>();
}

} // namespace

class MainWindowFrameTest : public MainWindowFixture {};

TEST_F(MainWindowFrameTest, WindowOpensAt1200By800WithinItsSizeLimits) {
    show();
    EXPECT_EQ(view().title(), QStringLiteral("Velmora"));
    EXPECT_EQ(view().size(), QSize(1200, 800));
    // What the one-click page and the compare window need (their reach: minimum_size_test).
    EXPECT_EQ(view().minimumSize(), QSize(752, 520));
    EXPECT_EQ(view().maximumSize(), QSize(3840, 2160));
}

TEST_F(MainWindowFrameTest, TabStripAndAccentLineSpanTheTopOfTheWindow) {
    show();
    QQuickItem* strip = item("tabStrip");
    QQuickItem* line = item("accentLine");
    ASSERT_TRUE(strip && line);
    EXPECT_EQ(strip->mapToScene({0, 0}), QPointF(0, 0));
    EXPECT_EQ(QSizeF(strip->width(), strip->height()), QSizeF(1200, 34));
    EXPECT_EQ(colour(strip), QColor("#ECEEF2"));
    EXPECT_EQ(line->mapToScene({0, 0}), QPointF(0, 34));
    EXPECT_EQ(QSizeF(line->width(), line->height()), QSizeF(1200, 2));
    EXPECT_EQ(colour(line), QColor("#3A7BD5"));

    // Tabs packed to the left, 34 high, at least 80 wide; only the long label widens its tab.
    qreal next_x = 0;
    for (const Tab& tab : tabs()) {
        SCOPED_TRACE(tab.label);
        QQuickItem* cell = item(tab.object_name);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->property("label").toString(), QString::fromUtf8(tab.label));
        EXPECT_EQ(cell->mapToScene({0, 0}), QPointF(next_x, 0));
        EXPECT_EQ(cell->height(), 34);
        if (QStringLiteral("tabSeoWeb") == tab.object_name) {
            EXPECT_GT(cell->width(), 80);
        } else {
            EXPECT_EQ(cell->width(), 80);
        }
        // The real width is added, so the tabs after the wide one move with it: the second is
        // expected at 80, the third at 80 plus the second's width.
        next_x += cell->width();
    }
}

TEST_F(MainWindowFrameTest, ClickingATabInvokesItsCallbackOnceAndTheFillerNothing) {
    show();
    std::vector<std::string> calls;
    // The handlers keep a reference to their table row, which stays valid after the loop because
    // the table is static.
    for (const Tab& tab : tabs()) {
        (window().*tab.install)([&calls, &tab] { calls.push_back(tab.object_name); });
    }
    for (const Tab& tab : tabs()) {
        calls.clear();
        click(item(tab.object_name));
        // Comparing with a one-element list catches a silent tab, a double call and a call that
        // reaches another tab's handler.
        EXPECT_EQ(calls, std::vector<std::string>{tab.object_name});
    }
    calls.clear();
    // The first point is in the strip to the right of the tabs, the second in the middle of the
    // page.
    QTest::mouseClick(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(1000, 17));
    QTest::mouseClick(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(600, 400));
    EXPECT_TRUE(calls.empty());
    // Clicking changes no property: page switching is the handlers' work.
    EXPECT_EQ(window().get_current_page(), 0);
}

TEST_F(MainWindowFrameTest, HoldersFollowTheirPropertiesInPaintingOrder) {
    show();
    // Holders 0 and 1 sit in the column below the line; 2 to 6 cover the window, in order.
    const std::vector<QQuickItem*> overlays = {item("holder2"), item("holder3"), item("holder4"),
                                               item("holder5"), item("holder6")};
    const QList<QQuickItem*> top_level = overlays.front()->parentItem()->childItems();
    // Siblings of equal z are painted in child order, so a higher index lies on top. The search
    // starts from the column, which has to be below every overlay.
    qsizetype previous = top_level.indexOf(item("holder0")->parentItem());
    ASSERT_GE(previous, 0);
    for (QQuickItem* overlay : overlays) {
        const qsizetype position = top_level.indexOf(overlay);
        EXPECT_GT(position, previous) << overlay->objectName().toStdString();
        previous = position;
        EXPECT_EQ(QSizeF(overlay->width(), overlay->height()), QSizeF(1200, 800));
        EXPECT_FALSE(overlay->property("active").toBool());
    }
    // The folder bar (56 high) stands above the one-click page.
    EXPECT_EQ(item("holder0")->mapToScene({0, 0}).y(), 36);
    EXPECT_EQ(item("holder0")->height(), 56);
    EXPECT_EQ(item("holder1")->mapToScene({0, 0}).y(), 36 + 56);
    EXPECT_EQ(item("holder1")->height(), 800 - 36 - 56);

    struct Condition {
        const char* holder;
        std::function<void(bool)> set;
    };
    // Page 0 activates both holders of the column; holder 0 is switched off by page 2 and holder 1
    // by page 1. Each overlay hangs on a flag of its own.
    const std::vector<Condition> conditions = {
        {"holder0", [&](bool on) { window().set_current_page(on ? 0 : 2); }},
        {"holder1", [&](bool on) { window().set_current_page(on ? 0 : 1); }},
        {"holder2", [&](bool on) { window().set_config_page_visible(on); }},
        {"holder3", [&](bool on) { window().set_about_visible(on); }},
        {"holder4", [&](bool on) { window().set_update_prompt_visible(on); }},
        {"holder5", [&](bool on) { window().set_extension_prompt_visible(on); }},
        {"holder6", [&](bool on) { window().set_sync_window_visible(on); }},
    };
    for (const auto& condition : conditions) {
        SCOPED_TRACE(condition.holder);
        // Off comes first because holders 0 and 1 start active, so both changes are seen. No
        // overlay is switched off after its turn: each later one is tried with the earlier ones
        // still on.
        condition.set(false);
        EXPECT_FALSE(item(condition.holder)->property("active").toBool());
        condition.set(true);
        EXPECT_TRUE(item(condition.holder)->property("active").toBool());
    }
}

TEST_F(MainWindowFrameTest, RendersTheFrameAt1200By800) {
    show();
    const QImage image = screenshot("main_window");
    ASSERT_EQ(image.size(), QSize(1200, 800));
    EXPECT_EQ(image.pixelColor(1000, 17), QColor("#ECEEF2"));
    EXPECT_EQ(image.pixelColor(600, 34), QColor("#3A7BD5"));
    EXPECT_EQ(image.pixelColor(600, 35), QColor("#3A7BD5"));
    EXPECT_EQ(image.pixelColor(600, 36), QColor("#FAFAFA"));
    EXPECT_EQ(image.pixelColor(1000, 700), QColor("#FAFAFA")); // below the step panels
    // Label text is drawn in the tab cells (some pixels darker than the strip).
    int dark_pixels = 0;
    // The scanned area is the first tab's cell, 80 by 34. The strip colour has a lightness of 239,
    // so a pixel under 150 is not plain background, and asking for just over 20 of them does not
    // tie the test to one font.
    for (int x = 0; x < 80; ++x) {
        for (int y = 0; y < 34; ++y) {
            dark_pixels += image.pixelColor(x, y).lightness() < 150 ? 1 : 0;
        }
    }
    EXPECT_GT(dark_pixels, 20);
}

TEST_F(MainWindowFrameTest, TheBackgroundFollowsADarkSystemScheme) {
    // The scheme changes before the window is created, so the window under test is dark from its
    // start. It then takes the place of the fixture's own window.
    switch_scheme(true);
    auto created = app::MainWindow::create();
    ASSERT_TRUE(created) << created.error().to_string();
    window_ = std::move(*created);
    window().set_current_page(1); // no native page: the window's own background shows
    show();

    const QImage image = screenshot("main_window_dark");
    EXPECT_EQ(image.pixelColor(600, 400), QColor("#1C1C1C"));
    // The strip and the line keep their fixed colours.
    EXPECT_EQ(image.pixelColor(1000, 17), QColor("#ECEEF2"));
    EXPECT_EQ(image.pixelColor(3, 3), QColor("#ECEEF2")); // no tab under the pointer
    EXPECT_EQ(image.pixelColor(600, 35), QColor("#3A7BD5"));
}
