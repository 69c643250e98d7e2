#include "console/command_table.h"
#include "console/ipc_channel.h"
#include "fake_console_view.h"
#include "server/guard_config.h"
#include "server/ssh_manager.h"
#include "storage/db_manager.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdexcept>

using webview::CommandCall;
using webview::IpcContext;

namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A handler context with a fake view, the program's routes and a poster that queues.
class IpcChannelTest : public ::testing::Test {
protected:
    IpcChannelTest() {
        context_.webview = std::make_shared<std::shared_ptr<webview::ConsoleView>>(view_);
        routes_ = webview::default_routes();
        sync_routes();
        context_.post = [this](std::function<void()> message) {
            posted_.push_back(std::move(message));
        };
    }

    void sync_routes() {
        context_.routes = std::make_shared<const webview::CommandRoutes>(routes_);
    }

    void run_posted() {
        auto messages = std::move(posted_);
        posted_.clear();
        for (auto& message : messages) {
            message();
        }
    }

    void give_ops_handles() {
        context_.ssh_manager = std::make_shared<SshManager>(SshConfig{}, temp_.path());
        context_.guard_config_1 = std::make_shared<GuardConfig>();
        context_.guard_config_2 = std::make_shared<GuardConfig>();
        context_.server_info = std::make_shared<std::optional<ServerInfo>>();
        context_.database = nullptr;
    }

    TempDir temp_;
    std::shared_ptr<FakeConsoleView> view_ = std::make_shared<FakeConsoleView>();
    IpcContext context_;
    webview::CommandRoutes routes_;
    std::vector<std::function<void()>> posted_;
    LogCapture log_;
};

} // namespace

TEST(QuoteJsonString, EscapesOnlyWhatJsonRequires) {
    EXPECT_EQ(webview::quote_json_string(R"(a"b\c)"), R"("a\"b\\c")");
    EXPECT_EQ(webview::quote_json_string("\b\t\n\f\r"), R"("\b\t\n\f\r")");
    EXPECT_EQ(webview::quote_json_string(std::string("\x00\x01\x1f\x7f", 4)),
              "\"\\u0000\\u0001\\u001f\x7f\"");
    EXPECT_EQ(webview::quote_json_string("中文 😀 \u2028/"), "\"中文 😀 \u2028/\"");
}

TEST(ReplyScript, CarriesTheJsonTextOrTheMessageAsAStringLiteral) {
    EXPECT_EQ(webview::reply_script(7, CommandResult::success(R"({"a":"x\"y"})")),
              R"(__hostResponse(7, null, "{\"a\":\"x\\\"y\"}");)");
    EXPECT_EQ(webview::reply_script(18446744073709551615u, CommandResult::failure("未知命令: x")),
              R"(__hostResponse(18446744073709551615, "未知命令: x", null);)");
}

TEST(FirstChars, CountsCharactersNotBytes) {
    EXPECT_EQ(webview::first_chars("ab中文cd", 3), "ab中");
    EXPECT_EQ(webview::first_chars("ab", 3), "ab");
    EXPECT_EQ(webview::first_chars("😀😀", 1), "😀");
    EXPECT_EQ(webview::first_chars("", 0), "");
}

TEST_F(IpcChannelTest, UnparseableMessagesAreLoggedOnceAndNeverAnswered) {
    for (const char* message :
         {R"({"id":1})", "not json", R"({"id":-1,"cmd":"x"})", R"({"id":1.5,"cmd":"x"})",
          R"({"id":"3","cmd":"x"})", R"({"id":1,"cmd":2})", R"([1,"x"])",
          R"({"id":1,"id":2,"cmd":"x"})"}) {
        LogCapture log;
        webview::handle_ipc(context_, message);
        EXPECT_EQ(count_of(log.text(), "IPC 解析失败: "), 1u) << message;
    }
    EXPECT_TRUE(view_->evaluations.empty());
}

TEST_F(IpcChannelTest, TheLargestIdIsAcceptedAndARequestWithoutArgsGetsNull) {
    bool args_were_null = false;
    routes_.commands["x"] = [&](const CommandCall& call) -> std::optional<CommandResult> {
        args_were_null = call.args.is_null();
        return CommandResult::empty();
    };
    sync_routes();
    webview::handle_ipc(context_, R"({"id":18446744073709551615,"cmd":"x","extra":1})");
    EXPECT_TRUE(args_were_null);
    EXPECT_EQ(view_->scripts(),
              std::vector<std::string>{R"(__hostResponse(18446744073709551615, null, "{}");)"});
}

TEST_F(IpcChannelTest, UnknownNamesAreRefusedExactly) {
    for (const std::string name : {"x", "Scan_site", "scan_site ", ""}) {
        view_->evaluations.clear();
        webview::handle_ipc(context_, R"({"id":3,"cmd":)" + nlohmann::json(name).dump() + "}");
        ASSERT_EQ(view_->evaluations.size(), 1u) << name;
        EXPECT_EQ(view_->evaluations[0].script,
                  webview::reply_script(3, CommandResult::failure("未知命令: " + name)));
    }
}

TEST_F(IpcChannelTest, OpsCommandsGoToTheOpsHandlerOnlyWithAllHandles) {
    // Without the SSH manager, the guard rules and the server-info cell nothing is called.
    webview::handle_ipc(context_, R"({"id":1,"cmd":"ops_x","args":{}})");
    EXPECT_EQ(view_->scripts().back(),
              webview::reply_script(1, CommandResult::failure("运维模块未初始化")));

    give_ops_handles();
    context_.database = nullptr;
    auto database = db::DbManager::open(temp_ / "ops.db");
    ASSERT_TRUE(database);
    context_.database = *database;
    std::vector<std::string> seen;
    routes_.ops = [&](const CommandCall& call) -> std::optional<CommandResult> {
        seen.emplace_back(call.cmd);
        return CommandResult::success("[]");
    };
    sync_routes();
    struct Case {
        const char* cmd;
        const char* reply;
    };
    for (const Case& c : {Case{"ops_x", R"(__hostResponse(2, null, "[]");)"},
                          Case{"ops", R"(__hostResponse(2, "未知命令: ops", null);)"},
                          Case{"OPS_x", R"(__hostResponse(2, "未知命令: OPS_x", null);)"}}) {
        webview::handle_ipc(context_, fmt::format(R"({{"id":2,"cmd":"{}"}})", c.cmd));
        EXPECT_EQ(view_->scripts().back(), c.reply) << c.cmd;
    }
    EXPECT_EQ(seen, std::vector<std::string>{"ops_x"});
}

TEST_F(IpcChannelTest, OnlyMainTableFailuresAreLoggedWithSortedArgsCutAt200Characters) {
    routes_.host["host_cmd"] = [](const CommandCall&) -> std::optional<CommandResult> {
        return CommandResult::failure("host failed");
    };
    give_ops_handles();
    auto database = db::DbManager::open(temp_ / "log.db");
    ASSERT_TRUE(database);
    context_.database = *database;
    routes_.ops = [](const CommandCall&) -> std::optional<CommandResult> {
        return CommandResult::failure("ops failed");
    };
    sync_routes();
    const std::string long_text(300, 'x');
    webview::handle_ipc(context_, R"({"id":1,"cmd":"host_cmd","args":{"k":1}})");
    webview::handle_ipc(context_,
                        R"({"id":2,"cmd":"ops_connect","args":{"password":"p4ss-秘密"}})");
    EXPECT_EQ(log_.text().find("失败"), std::string::npos) << log_.text();

    const std::string chinese = std::string(190, 'a') + "中文中文中文中文中文中文";
    webview::handle_ipc(context_,
                        R"({"id":3,"cmd":"nope","args":{"z":1,"a":")" + chinese + R"("}})");
    const std::string expected_args =
        R"({"a":")" + std::string(190, 'a') + "中文中文"; // 6 + 190 + 4 = 200 characters
    EXPECT_TRUE(
        log_.contains("[IPC] 命令 nope 失败: 未知命令: nope\n参数: " + expected_args + "\n"))
        << log_.text();
    EXPECT_FALSE(log_.contains("p4ss"));
}

TEST_F(IpcChannelTest, EvaluationErrorsAreLoggedWithTheScriptsFirst100Characters) {
    view_->evaluation_error = "ReferenceError: __hostResponse is not defined";
    routes_.commands["long"] = [](const CommandCall&) -> std::optional<CommandResult> {
        return CommandResult::success("\"" + std::string(70, 'a') + "中文中文中文中文中文" + "\"");
    };
    sync_routes();
    webview::handle_ipc(context_, R"({"id":5,"cmd":"long"})");
    // 25 characters of "__hostResponse(5, null, \"" and "\\\"", 70 a's, then 3 of the Chinese text.
    const std::string head = R"(__hostResponse(5, null, "\")" + std::string(70, 'a') + "中文中";
    EXPECT_TRUE(log_.contains("[IPC] evaluate_script 失败: ReferenceError: __hostResponse is not "
                              "defined | js前100字: " +
                              head + "\n"))
        << log_.text();
}

TEST_F(IpcChannelTest, MessagesFromADocumentThatIsNotOursAreDroppedUnread) {
    bool called = false;
    routes_.commands["x"] = [&](const CommandCall&) -> std::optional<CommandResult> {
        called = true;
        return CommandResult::empty();
    };
    sync_routes();
    view_->ours = false;
    webview::handle_ipc(context_, R"({"id":1,"cmd":"x"})");
    EXPECT_FALSE(called);
    EXPECT_TRUE(view_->evaluations.empty());
    EXPECT_TRUE(log_.contains("[WARN]"));
}

TEST_F(IpcChannelTest, LaterRepliesReachOnlyTheDocumentThatAsked) {
    webview::ReplyLater later;
    routes_.commands["slow"] = [&](const CommandCall& call) -> std::optional<CommandResult> {
        later = call.reply_later;
        return std::nullopt;
    };
    sync_routes();
    webview::handle_ipc(context_, R"({"id":1,"cmd":"slow","args":{"q":1}})");
    EXPECT_TRUE(view_->evaluations.empty());

    // Answered in the same document: evaluated there, pinned to its generation.
    later(CommandResult::success(R"({"done":true})"));
    run_posted();
    ASSERT_EQ(view_->evaluations.size(), 1u);
    EXPECT_EQ(view_->evaluations[0].generation, std::optional<std::uint64_t>(1));

    // The page was reloaded in between: dropped, noted at INFO.
    webview::handle_ipc(context_, R"({"id":1,"cmd":"slow"})");
    view_->load_page(webview::ConsolePage::Seo);
    later(CommandResult::failure("写文章失败: x"));
    run_posted();
    EXPECT_EQ(view_->evaluations.size(), 1u);
    EXPECT_TRUE(log_.contains("[INFO] [IPC] 页面已重新加载"));
    EXPECT_TRUE(log_.contains("[IPC] 命令 slow 失败: 写文章失败: x\n参数: null"));

    // No event loop: the post is dropped, and with it the reply.
    context_.post = [](std::function<void()>) {};
    webview::handle_ipc(context_, R"({"id":2,"cmd":"slow"})");
    later(CommandResult::empty());
    EXPECT_EQ(view_->evaluations.size(), 1u);
}

TEST_F(IpcChannelTest, DeferredRepliesWithoutAViewAreDropped) {
    webview::DeferredReply reply{CommandResult::empty(), 9,
                                 std::make_shared<std::shared_ptr<webview::ConsoleView>>(), 1};
    webview::deliver_develop_reply(reply);
    reply.webview = context_.webview;
    webview::deliver_regression_reply(reply);
    EXPECT_EQ(view_->scripts(), std::vector<std::string>{R"(__hostResponse(9, null, "{}");)"});
}

TEST_F(IpcChannelTest, AThrowingHandlerIsAnsweredAsAFailure) {
    routes_.commands["boom"] = [](const CommandCall&) -> std::optional<CommandResult> {
        throw std::runtime_error("bad state");
    };
    sync_routes();
    webview::handle_ipc(context_, R"({"id":1,"cmd":"boom"})");
    ASSERT_EQ(view_->evaluations.size(), 1u);
    EXPECT_NE(view_->evaluations[0].script.find("bad state"), std::string::npos);
}

TEST_F(IpcChannelTest, ACommandThatThrowsIsAnsweredAsAFailure) {
    routes_.commands["named"] = [](const CommandCall&) -> std::optional<CommandResult> {
        throw std::runtime_error("磁盘已满");
    };
    routes_.host["bare"] = [](const CommandCall&) -> std::optional<CommandResult> { throw 7; };
    sync_routes();
    webview::handle_ipc(context_, R"({"id":1,"cmd":"named"})");
    webview::handle_ipc(context_, R"({"id":2,"cmd":"bare"})");
    EXPECT_EQ(view_->scripts(),
              (std::vector<std::string>{
                  webview::reply_script(1, CommandResult::failure("命令执行异常: 磁盘已满")),
                  webview::reply_script(2, CommandResult::failure("命令执行异常"))}));
}
