/*
 * Serves small HTML chat pages over HTTP and answers the prompts they submit, with fixed texts or
 * ones the test sets. On a chat page the script reads the input box at the first click on the send
 * button and passes the prompt to an endpoint, which records it and replies; the script then shows
 * the answer. HTTP handlers, the accept thread and one thread per WebSocket share a Parts object,
 * whose mutex guards the recorded prompts and scripted answers. The WebSocket port must be known
 * before the pages are built, because one page carries it in its script.
 */
#include "support/fake_chat_site.h"

#include "support/loopback_http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/socket.h>
#include <thread>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

const std::string plain_answer =
    "这是测试站点的回答：页面已压缩，图片已转换为 WebP，站点地图已更新。";

// Pieces of a streamed answer; up to the last piece the text stays at most 100 characters
// long, so it never looks finished before it is.
const std::vector<std::string> stream_pieces = {
    "第一段：站点的标题与描述已经补全，关键词密度合适。",
    "第二段：图片均已转换并添加了替代文字，页面更轻。",
    "第三段：建议为长文章添加目录与结构化数据。",
    "最后一段：以上就是本次的完整回答，谢谢使用测试站点！",
};

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// 120 characters, then a pause while the page shows its stop button, then the rest.
const std::string paused_head = repeated("前半段回答内容。", 15);
// The head alone is 8 x 15 = 120 characters, past the 100 named above, so its length does not show
// that this tail is still to come.
const std::string paused_tail = "后半段：回答到这里才真正结束。";
const std::string dom_answer =
    "页面上显示的回答：这段文字只出现在页面里，没有经过可以识别的聊天接口，需要从页面元素中提取。";
// Each piece is a WebSocket message of its own, so the page shows three answer elements where
// answer_for gives one joined string.
const std::string socket_pieces[] = {"套接字回答第一段：问题已经收到，",
                                     "第二段：正在整理站点的优化建议，", "第三段：回答完毕。"};

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& piece : pieces) {
        out += piece;
    }
    return out;
}

const char* page_head = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<title>Fake chat</title>
<style>
body { margin: 0; font: 16px sans-serif; }
#log { padding: 80px 20px 200px; }
footer { position: fixed; bottom: 0; left: 0; right: 0; height: 120px; display: flex;
         gap: 10px; padding: 10px; box-sizing: border-box; }
#box { flex: 1; height: 80px; border: 1px solid #888; }
#send { width: 48px; height: 48px; align-self: end; }
</style></head><body>
<div id="log"></div>
)HTML";

const char* send_button = R"HTML(<button id="send" aria-label="发送"><svg width="20" height="20">
<path d="M0 0L20 10L0 20z"/></svg></button>)HTML";

// Has to follow the button in the page, since it looks the button up as soon as it runs.
// promptText and submit are defined after it, which works because they are read only at the click.
// The sent flag lets one prompt through per page load.
const char* common_script = R"JS(
const log = document.getElementById('log');
const show = text => {
  const answer = document.createElement('div');
  answer.className = 'markdown-body';
  answer.textContent = text;
  log.appendChild(answer);
};
let sent = false;
document.getElementById('send').addEventListener('click', () => {
  if (sent) return;
  sent = true;
  submit(promptText());
});
)JS";

// prompt_text and submit are JavaScript expressions that must each yield a function: the first
// returns the prompt, the second takes it. All arguments are pasted in unescaped.
std::string chat_page(const std::string& input, const std::string& prompt_text,
                      const std::string& submit) {
    return std::string(page_head) + "<footer>" + input + send_button + "</footer><script>" +
           common_script + "const promptText = " + prompt_text + ";\nconst submit = " + submit +
           ";\n</script></body></html>";
}

std::map<std::string, std::string> pages(std::uint16_t socket_port) {
    const std::string textarea = R"(<textarea id="box"></textarea>)";
    const std::string from_textarea = "() => document.getElementById('box').value";
    const std::string post_and_show =
        "p => fetch('/api/chat/completion', {method: 'POST', body: p})"
        ".then(r => r.text()).then(t => show(JSON.parse(t).answer))";
    std::map<std::string, std::string> all;
    all["textarea-fetch"] = chat_page(
        textarea, from_textarea,
        "p => fetch(new URL('/api/chat/completion', location.href), {method: 'POST', body: p})"
        ".then(r => r.text()).then(t => show(JSON.parse(t).answer))");
    all["contenteditable"] =
        chat_page(R"(<div id="box" contenteditable="true"></div>)",
                  "() => document.getElementById('box').innerText", post_and_show);
    // Like an editor that follows only real text insertions.
    all["input-box"] = chat_page(
        R"(<input id="box" role="textbox"><script>
let typed = '';
document.getElementById('box').addEventListener('input', e => {
  if (e.inputType === 'insertText') typed = e.target.value;
});
</script>)",
        "() => typed", post_and_show);
    // Reads the body chunk by chunk but shows it once, at the end. With stream set to true the
    // decoder holds back a UTF-8 character cut between two chunks, so the text is not garbled
    // there.
    all["streamed-fetch"] = chat_page(textarea, from_textarea, R"JS(async p => {
  const response = await fetch('/api/chat/stream', {method: 'POST', body: p});
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let text = '';
  for (;;) {
    const {done, value} = await reader.read();
    if (done) break;
    text += decoder.decode(value, {stream: true});
  }
  show(text);
})JS");
    // Takes the path and returns the submit function, so callers wrap it in brackets and apply it
    // to their endpoint. The stop button stays until loadend, which also fires after a failed
    // request.
    const std::string xhr = R"JS(path => p => {
  const stop = document.createElement('button');
  stop.textContent = '停止生成';
  document.body.appendChild(stop);
  const request = new XMLHttpRequest();
  request.open('POST', path);
  request.onloadend = () => { stop.remove(); show(request.responseText); };
  request.send(p);
})JS";
    all["xhr-stream"] =
        chat_page(textarea, from_textarea, "(" + xhr + ")('/api/conversation/stream')");
    // Differs from xhr-stream in the endpoint alone: two pieces with 600 ms after each keep the
    // stop button up for about 1.2 s, against four times 20 ms there.
    all["stop-button"] =
        chat_page(textarea, from_textarea, "(" + xhr + ")('/api/conversation/pause')");
    // The page talks only when the socket says it is open, as pages do.
    all["websocket"] = chat_page(textarea, from_textarea,
                                 "p => { const socket = new WebSocket('ws://127.0.0.1:" +
                                     std::to_string(socket_port) + R"JS(/chat');
  socket.onopen = () => { if (socket.readyState === WebSocket.OPEN) socket.send(p); };
  socket.onmessage = e => show(e.data);
})JS");
    // The endpoint replies just ok, and the script shows the answer 20 ms later. dump() makes the
    // text a quoted, escaped literal that JavaScript can read as it stands.
    all["dom-only"] = chat_page(textarea, from_textarea,
                                "p => fetch('/x/submit', {method: 'POST', body: p})"
                                ".then(() => setTimeout(() => show(" +
                                    nlohmann::json(dom_answer).dump() + "), 20))");
    all["no-input"] = std::string(page_head) + "<footer>" + send_button + "</footer></body></html>";

    // The pages from here on have no script, so they submit nothing. login-button and low-input
    // differ only in the button at the top right.
    const std::string login_head = std::string(page_head);
    all["login-button"] = login_head +
                          R"(<button style="position:fixed;top:10px;right:10px">登录</button>)"
                          "<footer>" +
                          textarea + send_button + "</footer></body></html>";
    all["low-input"] = login_head + "<footer>" + textarea + send_button + "</footer></body></html>";
    all["new-chat"] = login_head + R"(<button style="position:fixed;top:10px">新对话</button>)"
                                   "</body></html>";
    all["plain"] = login_head + "<p>nothing here</p></body></html>";
    return all;
}

} // namespace

struct FakeChatSite::Parts {
    mutable std::mutex mutex;
    std::vector<std::string> submissions;
    std::deque<std::string> streamed_answers;

    // The next scripted answer of the streamed-fetch page, if any; the last one stays.
    std::optional<std::string> scripted_answer() {
        std::lock_guard lock(mutex);
        if (streamed_answers.empty()) {
            return std::nullopt;
        }
        std::string next = streamed_answers.front();
        // The front is dropped only while another text follows it: with a and b queued, three
        // prompts get a, b and b.
        if (streamed_answers.size() > 1) {
            streamed_answers.pop_front();
        }
        return next;
    }

    // Called from HTTP handlers and WebSocket threads alike, each time before the reply is sent,
    // so a prompt is already listed when its answer reaches the page.
    void record(std::string prompt) {
        std::lock_guard lock(mutex);
        submissions.push_back(std::move(prompt));
    }

    // The WebSocket endpoint: takes one prompt, answers in pieces, closes.
    net::io_context io;
    // Port 0 lets the system pick a free port; it is bound here, so it can be read before any
    // accept is started.
    tcp::acceptor acceptor{io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
    std::thread accepting;
    std::mutex sockets_mutex;
    std::vector<std::thread> sockets;

    // Gives each connection a thread, since serve_socket blocks, and then queues the next accept.
    // An error, such as the one caused by closing the acceptor, ends this chain and leaves
    // io.run() without work, so the accept thread finishes.
    void accept_next() {
        acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
            if (error) {
                return;
            }
            std::lock_guard lock(sockets_mutex);
            sockets.emplace_back(
                [this, socket = std::move(socket)]() mutable { serve_socket(std::move(socket)); });
            accept_next();
        });
    }

    void serve_socket(tcp::socket socket) {
        // A client that never speaks cannot hold the site's end of the test.
        timeval limit{10, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        beast::error_code error;
        websocket::stream<tcp::socket> stream(std::move(socket));
        stream.accept(error);
        if (error) {
            return;
        }
        beast::flat_buffer buffer;
        stream.read(buffer, error);
        if (error) {
            return;
        }
        record(beast::buffers_to_string(buffer.data()));
        stream.text(true);
        for (const auto& piece : socket_pieces) {
            stream.write(net::buffer(piece), error);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stream.close(websocket::close_code::normal, error);
    }

    std::unique_ptr<LoopbackHttpServer> http;
};

FakeChatSite::FakeChatSite() : parts_(std::make_unique<Parts>()) {
    Parts& parts = *parts_;
    // Must come before the thread starts: io.run() returns at once when it has no work, and no
    // connection would then be served.
    parts.accept_next();
    parts.accepting = std::thread([&parts] { parts.io.run(); });
    const auto all = pages(parts.acceptor.local_endpoint().port());
    parts.http = std::make_unique<LoopbackHttpServer>([&parts, all](httplib::Server& routes) {
        for (const auto& [name, html] : all) {
            routes.Get("/" + name, [html](const auto&, auto& response) {
                response.set_content(html, "text/html; charset=utf-8");
            });
        }
        routes.Post("/api/chat/completion", [&parts](const auto& request, auto& response) {
            parts.record(request.body);
            response.set_content(answer_for("textarea-fetch"), "application/json");
        });
        routes.Post("/x/submit", [&parts](const auto& request, auto& response) {
            parts.record(request.body);
            response.set_content("ok", "text/plain");
        });
        // Makes a handler that records the prompt and sends the pieces as chunks, pausing after
        // each. The provider runs after the handler has returned, so it keeps its own copies of
        // the pieces and the pause.
        const auto streamed = [&parts](std::vector<std::string> pieces,
                                       std::chrono::milliseconds pause) {
            return [&parts, pieces, pause](const httplib::Request& request,
                                           httplib::Response& response) {
                parts.record(request.body);
                response.set_chunked_content_provider(
                    "text/plain; charset=utf-8",
                    [pieces, pause](std::size_t, httplib::DataSink& sink) {
                        for (const auto& piece : pieces) {
                            sink.write(piece.data(), piece.size());
                            std::this_thread::sleep_for(pause);
                        }
                        sink.done();
                        return true;
                    });
            };
        };
        routes.Post("/api/chat/stream", [&parts, streamed](const httplib::Request& request,
                                                           httplib::Response& response) {
            // Asked anew on each request, so a test can change the answer while the site runs. A
            // scripted text goes out as a single piece.
            const auto scripted = parts.scripted_answer();
            streamed(scripted ? std::vector{*scripted} : stream_pieces,
                     std::chrono::milliseconds(20))(request, response);
        });
        routes.Post("/api/conversation/stream",
                    streamed(stream_pieces, std::chrono::milliseconds(20)));
        routes.Post("/api/conversation/pause",
                    streamed({paused_head, paused_tail}, std::chrono::milliseconds(600)));
    });
}

FakeChatSite::~FakeChatSite() {
    // The HTTP server goes first, while the mutex and lists its handlers use still exist.
    parts_->http.reset();
    // Posted so that the acceptor is closed on the thread that uses it. The pending accept then
    // fails and io.run() returns; once that thread is joined, nothing can add to sockets while the
    // loop below joins them.
    net::post(parts_->io, [this] { parts_->acceptor.close(); });
    parts_->accepting.join();
    std::lock_guard lock(parts_->sockets_mutex);
    for (auto& socket : parts_->sockets) {
        socket.join();
    }
}

std::string FakeChatSite::url(const std::string& page) const {
    return parts_->http->url("/" + page);
}

std::uint16_t FakeChatSite::port() const {
    return static_cast<std::uint16_t>(parts_->http->port());
}

void FakeChatSite::answer_streams_with(std::string text) {
    answer_streams_in_turn({std::move(text)});
}

// Replaces whatever is still queued. An empty list brings back stream_pieces, since
// scripted_answer then finds nothing.
void FakeChatSite::answer_streams_in_turn(std::vector<std::string> texts) {
    std::lock_guard lock(parts_->mutex);
    parts_->streamed_answers.assign(texts.begin(), texts.end());
}

std::vector<std::string> FakeChatSite::submissions() const {
    std::lock_guard lock(parts_->mutex);
    return parts_->submissions;
}

// Knows nothing of scripted answers: for streamed-fetch it gives the default pieces even after
// answer_streams_with. The completion endpoint sends this function's own result, so the expected
// and the served text cannot drift apart.
std::string FakeChatSite::answer_for(const std::string& page) {
    if (page == "textarea-fetch" || page == "contenteditable" || page == "input-box") {
        return nlohmann::json{{"answer", plain_answer}}.dump();
    }
    if (page == "streamed-fetch" || page == "xhr-stream") {
        return joined(stream_pieces);
    }
    if (page == "stop-button") {
        return paused_head + paused_tail;
    }
    if (page == "websocket") {
        return std::string(socket_pieces[0]) + socket_pieces[1] + socket_pieces[2];
    }
    if (page == "dom-only") {
        return dom_answer;
    }
    return "";
}
