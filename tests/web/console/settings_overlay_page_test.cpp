/*
 * Clicks through the running window to check that opening settings hides the web view and that
 * saving shows it again with the same document loaded.
 */
#include "support/quick_items.h"
#include "web_page_test.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// The settings page over the protection page, in the program as it runs.
class SettingsOverlayPageTest : public WebPageTest {
protected:
    void click(const char* name) {
        QQuickItem* target = find_item(page().view().contentItem(), QString::fromUtf8(name));
        // A failed assertion returns from this helper only; the calling test still runs on to its
        // next line.
        ASSERT_NE(target, nullptr) << name;
        // mouseClick takes window coordinates, so the centre is mapped out of the item's own
        // space.
        const QPointF centre =
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&page().view(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
};

} // namespace

TEST_F(SettingsOverlayPageTest, TheSettingsPageHidesTheProtectionPageAndSavingBringsItBackAsItWas) {
    ASSERT_TRUE(page().open_ops());
    // A global dies with its document, so a reload would lose this mark even though the title
    // still matched.
    eval_ok("window.__sameDocument = 'kept'; return null;");

    click("tabConfig");
    EXPECT_TRUE(page().window().get_config_page_visible());
    EXPECT_FALSE(page().host()->shown()) << "the view would cover the settings page";
    screenshot("web_console_ops_settings_page");

    click("saveButton");
    EXPECT_FALSE(page().window().get_config_page_visible());
    EXPECT_TRUE(page().host()->shown());
    EXPECT_EQ(page().window().get_current_page(), 2);
    EXPECT_EQ(eval_ok("return [document.title, window.__sameDocument];"),
              json::parse(R"(["智能运维", "kept"])"))
        << "the page was reloaded";
}
