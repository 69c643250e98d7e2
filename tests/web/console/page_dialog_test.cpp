#include "support/loopback_http_server.h"
#include "support/loopback_port.h"
#include "support/qt_messages.h"
#include "web_page_test.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest/QTest>
#include <atomic>
#include <mutex>

namespace {

using nlohmann::json;
using Dialog = WebConsoleHarness::Dialog;

// The SEO/GEO page with the program's own dialogs left open for the test to read and answer;
// the text service of this run is not running.
class PageDialogs : public WebPageTest {
protected:
    PageDialogs() : WebPageTest(page_helpers(5000)) {}

    void SetUp() override {
        WebPageTest::SetUp();
        page().webview_state().text_service_url = down_ + "/zqssh/api/common_msg";
        ASSERT_TRUE(page().open_seo());
        // The token notice would cover the modules.
        eval_ok("document.querySelectorAll('.modal-overlay').forEach(o => o.remove());");
        page().answer_dialogs(WebConsoleHarness::DialogAnswer::Leave);
    }

    // Starts `body` (which opens a dialog) and waits until the dialog is drawn.
    int start_until_dialog(const std::string& body) {
        const int started = page().start(page_helpers(5000) + body);
        EXPECT_TRUE(page().wait_for_dialog()) << body;
        return started;
    }

    std::string task_count() { return query_text("SELECT COUNT(*) FROM opt_tasks WHERE id = 1"); }

    const LoopbackPort closed_;
    const std::string down_ = "http://127.0.0.1:" + std::to_string(closed_.port());
};

} // namespace

TEST_F(PageDialogs, DeletingATaskAsksInTheProgramsOwnDialog) {
    exec("DELETE FROM opt_tasks");
    exec("INSERT INTO opt_tasks (id, name, step, summary) VALUES (1, '博客提速', 2, 'k')");
    // The list shown at start-up had other tasks: wait for the one just stored.
    eval_ok("HomePage.goPage(1);"
            "await until(() => text('.opt-table tbody').includes('博客提速'));");
    const std::string remove = "click('[data-action=onDelete]');";
    const Dialog asked{.title = "确认",
                       .text = "确定删除优化任务「博客提速」吗？此操作不可恢复。",
                       .buttons = {"取消", "确定"},
                       .input = std::nullopt};

    start_until_dialog(remove);
    EXPECT_EQ(page().open_dialog(), asked);
    screenshot("page_dialog_confirm");
    ASSERT_TRUE(page().press_dialog_button("取消"));
    ASSERT_TRUE(WebConsoleHarness::wait_until([&] { return !page().open_dialog(); }, 5000));
    start_until_dialog(remove);
    page().press_key(Qt::Key_Escape);
    ASSERT_TRUE(WebConsoleHarness::wait_until([&] { return !page().open_dialog(); }, 5000));
    EXPECT_EQ(eval_ok("return document.querySelectorAll('.opt-table [data-action=onDelete]')"
                      ".length;"),
              1);
    EXPECT_EQ(task_count(), "1");

    // The keyboard stays in the dialog: Tab goes round its buttons and Enter answers yes.
    start_until_dialog(remove);
    for (int press = 0; press < 3; ++press) {
        page().press_key(Qt::Key_Tab);
        EXPECT_TRUE(page().dialog_has_focus()) << press;
    }
    page().press_key(Qt::Key_Return);
    ASSERT_TRUE(WebConsoleHarness::wait_until([&] { return task_count() == "0"; }, 5000));
    EXPECT_EQ(eval_ok("await until(() => text('.opt-table tbody') === '暂无优化任务');"
                      "return document.querySelectorAll('.modal-overlay').length;"),
              0);
}

// A question left open while the user looks at the other tab waits there, and has the
// keyboard again when its page is shown.
TEST_F(PageDialogs, ADialogLeftOpenOnAnotherTabHasTheKeyboardWhenItsPageComesBack) {
    exec("DELETE FROM opt_tasks");
    exec("INSERT INTO opt_tasks (id, name, step, summary) VALUES (1, '博客提速', 2, 'k')");
    // The list shown at start-up had other tasks: wait for the one just stored.
    eval_ok("HomePage.goPage(1);"
            "await until(() => text('.opt-table tbody').includes('博客提速'));");
    start_until_dialog("click('[data-action=onDelete]');");

    ASSERT_TRUE(page().open_ops());
    EXPECT_FALSE(page().open_dialog());
    // The user works in the protection page meanwhile: the keyboard goes there.
    QTest::mouseClick(&page().view(), Qt::LeftButton, Qt::NoModifier, QPoint(600, 400));
    ASSERT_TRUE(WebConsoleHarness::wait_until(
        [&] {
            for (QQuickItem* item = page().view().activeFocusItem(); item != nullptr;
                 item = item->parentItem()) {
                if (item->objectName() == "webConsoleOpsView") {
                    return true;
                }
            }
            return false;
        },
        5000));
    ASSERT_TRUE(page().open_seo());
    ASSERT_TRUE(page().open_dialog());
    EXPECT_TRUE(page().dialog_has_focus());
    page().press_key(Qt::Key_Escape);
    ASSERT_TRUE(WebConsoleHarness::wait_until([&] { return !page().open_dialog(); }, 5000));
    EXPECT_EQ(task_count(), "1");
}

TEST_F(PageDialogs, AFailedRequestsAlertShowsItsText) {
    eval_ok("App.navTo('keywords'); click('[data-action=openAdd]');"
            "await until(() => document.getElementById('new-keyword'));"
            "document.getElementById('new-keyword').value = '智能办公';");
    const int started = start_until_dialog("click('#btn-check');");
    const auto shown = page().open_dialog();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "提示");
    EXPECT_EQ(shown->text, "分析失败: API请求失败: 无法连接 " + down_ +
                               "（连接被拒绝或无法到达），请确认服务已启动、地址和端口无误");
    EXPECT_EQ(shown->buttons, std::vector<std::string>{"确定"});
    screenshot("page_dialog_alert");
    ASSERT_TRUE(page().press_dialog_button("确定"));
    EXPECT_TRUE(page().finish(started).ok);
    EXPECT_EQ(eval_ok("await until(() => !document.getElementById('new-keyword').disabled);"
                      "return document.getElementById('new-keyword').value;"),
              "智能办公");
}

TEST_F(PageDialogs, APromptTakesTheTypedTextAndForeignDocumentsGetNoDialog) {
    const int asked = start_until_dialog("return prompt('新的名称', '默认名');");
    EXPECT_EQ(
        page().open_dialog(),
        (Dialog{
            .title = "提示", .text = "新的名称", .buttons = {"取消", "确定"}, .input = "默认名"}));
    page().type_text("blog");
    page().press_key(Qt::Key_Return);
    const auto typed = page().finish(asked);
    ASSERT_TRUE(typed.ok) << typed.error;
    EXPECT_EQ(typed.value, "blog");

    std::atomic<int> requests = 0;
    LoopbackHttpServer foreign([&](httplib::Server& routes) {
        routes.Get("/foreign", [&](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content("<html><body><script>window.answers = [confirm('删除?'),"
                                 "prompt('名称', 'x')]; alert('看我');</script>外部</body></html>",
                                 "text/html");
        });
    });
    page().set_navigation_guard(false);
    eval_ok("location.href = '" + foreign.url("/foreign") + "';");
    ASSERT_TRUE(WebConsoleHarness::wait_until(
        [&] {
            const auto outcome = page().eval("return window.answers || null;", 1000);
            return requests > 0 && outcome.ok && outcome.value.is_array();
        },
        10000));
    EXPECT_EQ(page().eval("return window.answers;").value, json::parse("[false, null]"));
    EXPECT_FALSE(page().open_dialog());
}

// The engine's own delegates (here its context menu) load from the packaged QML module
// instead of failing.
TEST_F(PageDialogs, TheEnginesContextMenuLoads) {
    QtMessages said;
    const auto menus = [&] {
        int count = 0;
        for (QObject* object : page().view().findChildren<QObject*>()) {
            count += object->inherits("QQuickMenu") ? 1 : 0;
        }
        return count;
    };
    const int before = menus();
    QTest::mouseClick(&page().view(), Qt::RightButton, Qt::NoModifier, QPoint(600, 400));
    EXPECT_TRUE(WebConsoleHarness::wait_until([&] { return menus() > before; }, 10000));
    EXPECT_FALSE(said.contains("Failed to load"));
}
