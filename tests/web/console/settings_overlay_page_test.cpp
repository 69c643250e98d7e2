#include "app/ui_platform.h"
#include "support/temp_dir.h"
#include "web_console_harness.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

using nlohmann::json;

namespace {

QQuickItem* find_item(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = find_item(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// The settings page over the protection page, in the program as it runs.
class SettingsOverlayPageTest : public testing::Test {
protected:
    static void SetUpTestSuite() { platform_ = new app::UiPlatform(); }
    static void TearDownTestSuite() {
        delete platform_;
        platform_ = nullptr;
    }

    void click(const char* name) {
        QQuickItem* target = find_item(harness_->view().contentItem(), QString::fromUtf8(name));
        ASSERT_NE(target, nullptr) << name;
        const QPointF centre =
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&harness_->view(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    TempDir temp_;
    std::unique_ptr<WebConsoleHarness> harness_ = std::make_unique<WebConsoleHarness>(temp_.path());

private:
    static inline app::UiPlatform* platform_ = nullptr;
};

} // namespace

TEST_F(SettingsOverlayPageTest, TheSettingsPageHidesTheProtectionPageAndSavingBringsItBackAsItWas) {
    WebConsoleHarness& page = *harness_;
    ASSERT_TRUE(page.open_ops());
    ASSERT_TRUE(page.eval("window.__sameDocument = 'kept'; return null;").ok);

    click("tabConfig");
    EXPECT_TRUE(page.window().get_config_page_visible());
    EXPECT_FALSE(page.host()->shown()) << "the view would cover the settings page";
    page.screenshot("web_console_ops_settings_page");

    click("saveButton");
    EXPECT_FALSE(page.window().get_config_page_visible());
    EXPECT_TRUE(page.host()->shown());
    EXPECT_EQ(page.window().get_current_page(), 2);
    const auto same = page.eval("return [document.title, window.__sameDocument];");
    ASSERT_TRUE(same.ok) << same.error;
    EXPECT_EQ(same.value, json::parse(R"(["智能运维", "kept"])")) << "the page was reloaded";
}
