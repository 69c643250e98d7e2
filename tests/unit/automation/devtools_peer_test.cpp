/*
 * Puts replies and events on the wire that a well-behaved browser would not send, and checks how
 * the DevTools client copes. Each test builds a peer from a function that maps a request to the
 * raw messages sent back, in order, then connects through devtools::Browser or the lower
 * devtools::Connection. What is checked is which call fails, with what text, and whether the same
 * connection still serves the calls after it. The last two tests turn to size: the length of one
 * message and the total bytes of queued events.
 */
#include "automation/devtools.h"
#include "automation/devtools_connection.h"
#include "support/fake_devtools_peer.h"
#include "support/log_capture.h"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Long enough that a call left waiting for its reply shows as a time-out message, not a pass,
// and that a 16 MiB message still arrives under the address sanitizer on a busy machine.
constexpr auto call_limit = 60s;

// An array value nested `depth` levels deep.
std::string nested(std::size_t depth) {
    // Brackets alone keep deep input small: nested(2) is "[[]]", and nested(100000) is 200,000
    // bytes, far below the 16 MiB message limit, so a failure comes from the depth and not from
    // the size.
    return std::string(depth, '[') + std::string(depth, ']');
}

// Splices `body` in unparsed, so it may be broken JSON, which a json object could not hold. `body`
// is the members after the id, without the outer braces: for id 3 and "result":5 the text is
// {"id":3,"result":5}.
std::string reply_text(const json& request, std::string_view body) {
    return fmt::format(R"({{"id":{},{}}})", request.value("id", 0), body);
}

// Records a failure and returns null, so callers assert on the pointer before they use it.
// ASSERT_TRUE cannot stand here, as it needs a function that returns void. Tests declare the peer
// before the browser, so the browser is destroyed first.
std::unique_ptr<devtools::Browser> attach(const FakeDevtoolsPeer& peer) {
    auto browser = devtools::Browser::connect(peer.url(), call_limit);
    EXPECT_TRUE(browser) << browser.error();
    return browser ? std::move(*browser) : nullptr;
}

// A browser with one tab ("T1" on session "S1"), whose other answers the test gives by
// method (and, for Runtime.evaluate, by expression).
FakeDevtoolsPeer::Answer
browser_with_tab(std::function<std::vector<std::string>(const json& request)> otherwise) {
    // Captured by copy because the returned function outlives the parameter; a reference would
    // dangle by the time the peer gets its first request.
    return [otherwise](const json& request) -> std::vector<std::string> {
        const std::string method = request.value("method", "");
        if (method == "Target.createTarget") {
            return {FakeDevtoolsPeer::reply(request, {{"targetId", "T1"}})};
        }
        if (method == "Target.attachToTarget") {
            return {FakeDevtoolsPeer::reply(request, {{"sessionId", "S1"}})};
        }
        // Answered here with an empty result so that `otherwise` has to deal only with the methods
        // its test is about.
        if (method == "Page.enable" || method == "Page.setLifecycleEventsEnabled" ||
            method == "Target.closeTarget") {
            return {FakeDevtoolsPeer::reply(request, json::object())};
        }
        return otherwise(request);
    };
}

} // namespace

// One peer serves all the cases, so a bad reply that brought the connection down would also fail
// the calls after it. Each reply keeps a readable id in front of its bad part, which ties the
// failure to the call that asked.
TEST(DevtoolsPeer, RepliesOfTheWrongShapeFailOnlyTheirOwnCall) {
    FakeDevtoolsPeer peer([](const json& request) -> std::vector<std::string> {
        const std::string method = request.value("method", "");
        if (method == "Target.createTarget") {
            // Sound JSON with an object as its result, so the call itself succeeds and the error
            // has to come from the search for targetId.
            return {reply_text(request, R"("result":{"targetId":12345})")};
        }
        if (method == "Error.AsText") {
            return {reply_text(request, R"("error":"boom")")};
        }
        if (method == "Result.AsNumber") {
            return {reply_text(request, R"("result":5)")};
        }
        if (method == "Result.TooDeep") {
            return {reply_text(request, R"("result":{"v":)" + nested(100000) + "}")};
        }
        if (method == "Result.NotJson") {
            return {reply_text(request, R"("result":{"v":tru)")};
        }
        return {FakeDevtoolsPeer::reply(request, {{"ok", true}})};
    });
    auto browser = attach(peer);
    ASSERT_TRUE(browser);

    const auto tab = browser->new_tab();
    ASSERT_FALSE(tab);
    EXPECT_EQ(tab.error(), "Target.createTarget 的回复缺少 targetId");
    // Beginnings of the messages, not whole ones: after the bracket in the Result.NotJson row
    // comes the parser's own wording, which the test leaves open.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"Error.AsText", "boom"},
        {"Result.AsNumber", "Result.AsNumber 的回复格式不对: result 不是对象"},
        {"Result.TooDeep", "Result.TooDeep: 浏览器的回复无法读取 (recursion limit exceeded)"},
        {"Result.NotJson", "Result.NotJson: 浏览器的回复无法读取 ("},
    };
    for (const auto& [method, error] : failures) {
        const auto result = browser->call(method);
        ASSERT_FALSE(result) << method;
        EXPECT_TRUE(result.error().starts_with(error)) << result.error();
    }
    // The connection goes on.
    const auto fine = browser->call("Browser.getVersion");
    ASSERT_TRUE(fine) << fine.error();
    EXPECT_EQ(*fine, json({{"ok", true}}));
}

// Only an integer id names a call: a reply under 1.5, 1.0 or 1e0 answers none, and the call
// waits for the reply under its own id.
TEST(DevtoolsPeer, ARepliedIdThatIsNoIntegerAnswersNoCall) {
    // For id 2 the forged ids are 2.5, 2.0, 2e0 and 1.9. Cutting off the fraction would turn the
    // first three into 2, and rounding would turn 1.9 into 2, so either conversion would accept a
    // forged reply. The true reply goes out last, behind all of them.
    FakeDevtoolsPeer peer([](const json& request) -> std::vector<std::string> {
        const auto id = request.value("id", 0);
        std::vector<std::string> messages;
        for (const std::string& forged : {fmt::format("{}.5", id), fmt::format("{}.0", id),
                                          fmt::format("{}e0", id), fmt::format("{}.9", id - 1)}) {
            messages.push_back(
                fmt::format(R"({{"id":{},"result":{{"from":"{}"}}}})", forged, forged));
            // The same id in a message cut short, whose id is read without the rest.
            messages.push_back(fmt::format(R"({{"id":{},"result":{{"from":)", forged));
        }
        messages.push_back(FakeDevtoolsPeer::reply(request, {{"from", "the call's own id"}}));
        return messages;
    });
    auto connection = devtools::Connection::open(peer.url(), call_limit);
    ASSERT_TRUE(connection) << connection.error();
    // The second call shows that the eight forged messages of the first left the connection
    // usable.
    for (const std::string method : {"First", "Second"}) {
        const auto result = (*connection)->call(method, json::object(), "", call_limit);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, json({{"from", "the call's own id"}})) << method;
    }
}

TEST(DevtoolsPeer, EventsOfTheWrongShapeAreDroppedAndLoggedOnce) {
    FakeDevtoolsPeer peer(browser_with_tab([](const json& request) -> std::vector<std::string> {
        const std::string method = request.value("method", "");
        if (method == "Page.navigate") {
            // Six odd messages precede the reply. The last two of them name a real session and
            // event and are wrong only in params or loaderId. The final message carries L1, the
            // loader given in the reply, and is the load event that matches this navigation.
            return {
                R"({"method":"Target.targetCreated","sessionId":5,"params":{}})",
                R"({"method":7})",
                R"({"id":"1","result":{}})",
                R"([1,2])",
                R"({"sessionId":"S1","method":"Page.lifecycleEvent","params":"load"})",
                R"({"sessionId":"S1","method":"Page.lifecycleEvent","params":{"name":"load",)"
                R"("loaderId":7}})",
                FakeDevtoolsPeer::reply(request, {{"frameId", "F"}, {"loaderId", "L1"}}),
                R"({"sessionId":"S1","method":"Page.lifecycleEvent","params":{"name":"load",)"
                R"("loaderId":"L1"}})",
            };
        }
        // Indexing a const json requires the key to exist, so a method sent without params needs a
        // branch of its own above this line.
        const std::string expression = request["params"].value("expression", "");
        // The details are a string instead of an object, so there is no description to take from
        // them; the evaluation must still count as thrown, with the bare text "Uncaught".
        if (expression == "throws") {
            return {reply_text(request, R"("result":{"exceptionDetails":"d"})")};
        }
        if (expression == "deep") {
            return {reply_text(request, R"("result":{"result":{"type":"object","value":)" +
                                            nested(100000) + "}}")};
        }
        return {FakeDevtoolsPeer::reply(request, {{"result", {{"type", "number"}, {"value", 2}}}})};
    }));
    LogCapture log;
    auto browser = attach(peer);
    ASSERT_TRUE(browser);
    auto tab = browser->new_tab();
    ASSERT_TRUE(tab) << tab.error();

    ASSERT_TRUE(tab->navigate("http://127.0.0.1/"));
    const auto loaded = tab->wait_for_navigation();
    EXPECT_TRUE(loaded) << loaded.error();
    const auto thrown = tab->evaluate("throws");
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), "Uncaught");
    const auto deep = tab->evaluate("deep");
    ASSERT_FALSE(deep);
    EXPECT_TRUE(deep.error().starts_with("Runtime.evaluate: 浏览器的回复无法读取")) << deep.error();
    // An ordinary result after a thrown and an unreadable one shows that the tab still works.
    const auto two = tab->evaluate("two");
    ASSERT_TRUE(two) << two.error();
    EXPECT_EQ(*two, std::optional<json>(2));

    const std::string lines = log.text();
    const std::string dropped = "丢弃无法识别的浏览器消息";
    // The second search starts just past the first hit, so a repeated line would be found. If the
    // text is missing altogether, first + 1 wraps to 0 and the second search finds nothing either,
    // so only the first check fails.
    const auto first = lines.find(dropped);
    EXPECT_NE(first, std::string::npos) << lines;
    EXPECT_EQ(lines.find(dropped, first + 1), std::string::npos) << lines;
}

TEST(DevtoolsPeer, AMessageOneByteOverTheLimitEndsTheConnection) {
    // The limit itself, not the program's name for it: a message of 16 MiB is read, one byte
    // more ends the connection.
    constexpr std::size_t limit = std::size_t{16} << 20;
    // {"id":N,"result":{"pad":"xxx…"}} of exactly `size` bytes.
    const auto padded = [](const json& request, std::size_t size) {
        // Measuring the envelope with an empty pad takes the digits of the id into account. For id
        // 1 it is 28 bytes, so the pad gets size - 28 characters. `size` must not be smaller than
        // the envelope, or the unsigned subtraction wraps.
        const std::string empty = reply_text(request, R"("result":{"pad":""})");
        return reply_text(request,
                          R"("result":{"pad":")" + std::string(size - empty.size(), 'x') + "\"}");
    };
    FakeDevtoolsPeer peer([&](const json& request) -> std::vector<std::string> {
        const bool over = request.value("method", "") == "Over";
        return {padded(request, limit + (over ? 1 : 0))};
    });
    auto connection = devtools::Connection::open(peer.url(), call_limit);
    ASSERT_TRUE(connection) << connection.error();

    const auto whole = (*connection)->call("AtTheLimit", json::object(), "", call_limit);
    ASSERT_TRUE(whole) << whole.error();
    // The envelope takes fewer than 64 bytes, so a pad longer than limit - 64 shows that the text
    // came through uncut. get_ref avoids copying 16 MiB.
    EXPECT_GT((*whole)["pad"].get_ref<const std::string&>().size(), limit - 64);
    // Has to be the last call, since it ends the connection both calls share.
    const auto over = (*connection)->call("Over", json::object(), "", call_limit);
    ASSERT_FALSE(over);
    EXPECT_TRUE(over.error().starts_with("DevTools 连接已断开")) << over.error();
}

TEST(DevtoolsPeer, QueuedEventsAreBoundedByTheirBytes) {
    // Nothing reads the events until the call has returned, so all 40 MiB of them compete for room
    // in the queue.
    constexpr int events = 40; // of 1 MiB each, sent before the reply to "Flood"
    FakeDevtoolsPeer peer([](const json& request) {
        std::vector<std::string> messages;
        for (int number = 0; number < events; ++number) {
            messages.push_back(
                json{{"sessionId", "S1"},
                     {"method", "Test.event"},
                     {"params", {{"number", number}, {"pad", std::string(1 << 20, 'x')}}}}
                    .dump());
        }
        messages.push_back(FakeDevtoolsPeer::reply(request, json::object()));
        return messages;
    });
    auto connection = devtools::Connection::open(peer.url(), call_limit);
    ASSERT_TRUE(connection) << connection.error();
    (*connection)->watch("S1");
    ASSERT_TRUE((*connection)->call("Flood", json::object(), "", call_limit));

    // The events were sent ahead of the reply that ended the call, so they need no long wait: the
    // first 10 ms without one is taken as the end of the queue.
    std::vector<int> kept;
    while (true) {
        const auto event = (*connection)
                               ->next_event(
                                   "S1", [](const json&) { return true; }, 10ms);
        if (!event) {
            break;
        }
        kept.push_back((*event)["params"]["number"].get<int>());
    }
    // The oldest went first; what is kept stays in order and ends with the newest.
    ASSERT_FALSE(kept.empty());
    EXPECT_GT(kept.front(), 0);
    // With 40 sent and at most 32 kept, at least eight were dropped.
    EXPECT_LE(kept.size(), 32u);
    EXPECT_EQ(kept.back(), events - 1);
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
}
