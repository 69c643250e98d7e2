#include "automation/ai_cdp.h"
#include "automation/chrome_bridge.h"
#include "support/chromium.h"
#include "support/fake_chat_site.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class AskAiSite : public ::testing::Test {
protected:
    static ChromeBridgeSettings settings(std::uint16_t port) {
        ChromeBridgeSettings settings;
        settings.port = port;
        settings.idle_timeout = slow_machine_limit;
        // Polls far enough apart that a paused stream looks settled to four of them.
        settings.waits = {1ms, 1ms, 1ms, 20ms, 1ms, 200};
        return settings;
    }

    AiSiteUrls urls(const std::string& page) const { return {site.url(page), site.url(page)}; }

    ChromiumFixture chromium;
    FakeChatSite site;
    std::unique_ptr<ChromeBridge> bridge =
        ChromeBridge::connect(chromium.port(), settings(chromium.port())).value();
};

// Quotes, a backslash, line breaks, a line separator, replacement patterns and the
// placeholder itself all reach the page as typed.
const std::string tricky_prompt =
    "写一篇 \"SEO\" 文章 \\ 路径\n第二行 \u2028 $& $1 {} __PROMPT_JSON__ 结束";

} // namespace

TEST_F(AskAiSite, EveryKindOfChatPageGetsTheExactPromptAndGivesItsAnswer) {
    const char* pages[] = {"textarea-fetch", "contenteditable", "input-box",   "streamed-fetch",
                           "xhr-stream",     "websocket",       "stop-button", "dom-only"};
    for (const std::string page : pages) {
        const auto before = site.submissions().size();
        const auto answer = ai_cdp::ask_ai_site(*bridge, "豆包", tricky_prompt, urls(page));
        ASSERT_TRUE(answer) << page << ": " << answer.error();
        EXPECT_EQ(*answer, FakeChatSite::answer_for(page)) << page;
        const auto submitted = site.submissions();
        ASSERT_EQ(submitted.size(), before + 1) << page;
        // A one-line input drops line breaks from its value, as browsers do.
        std::string expected = tricky_prompt;
        if (page == "input-box") {
            std::erase(expected, '\n');
        }
        EXPECT_EQ(submitted.back(), expected) << page;
    }
}

TEST_F(AskAiSite, PagesWithoutInputOrAnswerGiveTheirMessages) {
    LogCapture log;
    const auto no_input = ai_cdp::ask_ai_site(*bridge, "DeepSeek", "hi", urls("no-input"));
    ASSERT_FALSE(no_input);
    EXPECT_EQ(no_input.error(), "CDP会话失败: Fill错误: 找不到聊天输入框");
    EXPECT_TRUE(log.contains("[ai_cdp] 向 DeepSeek 发送提问, prompt长度=2"));

    // Nothing answers and nothing on the page is long enough: empty after the poll cap.
    const auto silent = ai_cdp::ask_ai_site(*bridge, "DeepSeek", "hi", urls("low-input"));
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), "未能提取到AI响应文本，请检查AI平台页面");
    EXPECT_FALSE(log.contains("[ai_cdp] 提取到AI响应"));
}

TEST_F(AskAiSite, TheAnswerIsLoggedByItsByteLength) {
    LogCapture log;
    const auto answer = ai_cdp::ask_ai_site(*bridge, "豆包", "问", urls("textarea-fetch"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(log.contains("[ai_cdp] 向 豆包 发送提问, prompt长度=3"));
    EXPECT_TRUE(log.contains("[ai_cdp] 提取到AI响应, 长度=" + std::to_string(answer->size())));
}
