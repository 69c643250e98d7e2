/*
 * Drives the article server over real loopback sockets. Each test builds a slot from its setup and
 * saves an article with the save command. It then sends raw HTTP requests to the port named in the
 * returned address and judges the bytes, the timing or the socket count. The server runs inside
 * the test process, so its descriptors and the clients' come from the same table. Changes to the
 * setup are made before the slot is built; behaviour that must change later goes through shared
 * flags captured by the hooks.
 */
#include "console/article_server.h"
#include "support/loopback_port.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A port that was free a moment ago.
std::uint16_t free_port() {
    // The temporary is destroyed as this returns, so the number reserves nothing: another process
    // may take the port before the server binds it.
    return LoopbackPort().port();
}

// Returns a blocking socket that the caller has to close. A failed connect is only recorded as a
// test failure, and the descriptor is returned all the same.
int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Without this limit a server that never answers would hang the test. With it, recv fails
    // after 15 s and the failure shows up in Answer::error.
    const timeval limit{.tv_sec = 15, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// The bytes that arrived before a failure are kept, so a test can tell a cut answer from none at
// all.
struct Answer {
    std::string bytes;
    int error = 0; // errno of a failed read, 0 at a clean end
};

// Takes over the descriptor and closes it. The end of the answer is the server closing its side,
// not a counted length, so a connection left open would end in the receive timeout.
Answer read_to_end(int fd) {
    Answer answer;
    char buffer[8192];
    while (true) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count < 0) {
            // Copied at once, because the close below may overwrite errno.
            answer.error = errno;
            break;
        }
        if (count == 0) {
            break;
        }
        answer.bytes.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return answer;
}

// One request as a client sends it, and everything the server answers.
Answer request(std::uint16_t port, const std::string& head) {
    // The send uses MSG_NOSIGNAL, so a server that has already hung up cannot kill the test with
    // SIGPIPE; the outcome then shows in what is read.
    const int fd = connect_to(port);
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    return read_to_end(fd);
}

struct TimedAnswer {
    Answer answer;
    Clock::duration took;
};

// The clock starts before the connect, so time spent waiting to be accepted counts as well as the
// time to read the whole page.
TimedAnswer timed_request(std::uint16_t port, const std::string& head) {
    const auto started = Clock::now();
    Answer answer = request(port, head);
    // Braced initialisers run left to right, and the answer is already complete here, so the
    // second clock reading covers the full exchange.
    return {std::move(answer), Clock::now() - started};
}

long milliseconds(Clock::duration duration) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// Within a second of a quiet machine: a busy one slows the request made alone as much.
Clock::duration busy_limit(Clock::duration alone) {
    // A request that takes 20 ms alone may take 1.2 s under load: 1 s plus ten times 20 ms.
    return 1s + 10 * alone;
}

// Sockets open in this process, the server's ends included.
std::size_t open_sockets() {
    std::size_t count = 0;
    // Each entry here is a link for one open descriptor, and those of sockets read
    // "socket:[number]". The descriptor that the iteration itself opens leads to a directory and
    // is not counted.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The server's thread may close a descriptor between the listing and this read. The
        // error_code form lets such an entry be skipped instead of throwing.
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        count += !error && target.string().starts_with("socket:") ? 1 : 0;
    }
    return count;
}

// Room for `wanted` descriptors in this process: the clients' ends and the server's share it.
bool allow_descriptors(rlim_t wanted) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Only the soft limit moves, and only up to the hard one. With 1024 soft and 4096 hard, a wish
    // for 2048 is granted; with a hard limit of 1024 nothing changes and the result is false.
    if (files.rlim_cur < wanted && files.rlim_max >= wanted) {
        files.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    return files.rlim_cur >= wanted;
}

// The Host header carries the port too, since the server refuses a request whose Host lacks it.
std::string get(std::uint16_t port, std::string_view path = "/") {
    return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: */*\r\n\r\n", path, port);
}

std::string body_of(const std::string& response) {
    // The first blank line ends the headers, and the 4 added below steps over its characters. A
    // response without one gives an empty body.
    const std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

class ArticleServerTest : public testing::Test {
protected:
    // The test framework builds a new fixture for each test, so every test starts with its own
    // preferred port.
    webview::ArticleServerSetup setup_{.preferred_port = free_port(), .start_thread = {}};

    // Saves an article through the command and returns the port of its address.
    std::uint16_t save(webview::ArticleServerSlot& slot, const json& args) {
        const CommandResult result = webview::save_local_page(args, slot);
        EXPECT_TRUE(result.ok()) << result;
        const std::string path = json::parse(result.json_text())["path"];
        EXPECT_TRUE(path.starts_with("http://127.0.0.1:") && path.ends_with("/")) << path;
        return static_cast<std::uint16_t>(std::stoi(path.substr(17)));
    }
};

TEST_F(ArticleServerTest, AnswersAnyPathAndMethodWithThePageAndItsByteLength) {
    webview::ArticleServerSlot slot(setup_);
    const std::uint16_t port = save(slot, {{"title", "标题"}, {"content", "第一段"}});
    EXPECT_EQ(port, setup_.preferred_port);
    const std::string page = slot.current()->page();
    ASSERT_NE(page.find("<h1>标题</h1>"), std::string::npos);

    // The whole response is compared, so an extra or reordered header fails too. The length has to
    // count bytes, not characters: the two characters of the title alone take six bytes in UTF-8.
    const std::string expected =
        fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                    "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                    page.size(), page);
    // The three requests differ in path, method, body and the spelling of the host. A lower-case
    // header name and an upper-case LOCALHOST must be accepted like the numeric address.
    for (const std::string& head :
         {get(port), get(port, "/favicon.ico"),
          fmt::format(
              "POST /x?y=1 HTTP/1.1\r\nhost: LOCALHOST:{}\r\nContent-Length: 5\r\n\r\nhello",
              port)}) {
        const Answer answer = request(port, head);
        EXPECT_EQ(answer.error, 0) << head;
        EXPECT_EQ(answer.bytes, expected) << head;
    }

    // A second save replaces the page at the same address.
    EXPECT_EQ(save(slot, {{"content", "第二篇"}}), port);
    const std::string second = body_of(request(port, get(port)).bytes);
    // The second save gives no title, so the default heading appears, and nothing of the first
    // article may remain.
    EXPECT_NE(second.find("<h1>文章</h1>"), std::string::npos) << second;
    EXPECT_NE(second.find("<p>第二篇</p>"), std::string::npos);
    EXPECT_EQ(second.find("第一段"), std::string::npos);
}

TEST_F(ArticleServerTest, TakesAnotherPortWhenThePreferredOneIsTakenAndKeepsIt) {
    LoopbackPort taken;
    // Listening keeps the port occupied for the whole test, so the server's bind to its preferred
    // port has to fail.
    taken.listen(1);
    setup_.preferred_port = taken.port();
    webview::ArticleServerSlot slot(setup_);
    const std::uint16_t port = save(slot, {{"title", "甲"}, {"content", "一"}});
    EXPECT_NE(port, taken.port());
    // The slot must reuse the server it already has. Another port would break the address handed
    // out by the first save.
    EXPECT_EQ(save(slot, {{"title", "乙"}, {"content", "二"}}), port);
    EXPECT_NE(request(port, get(port)).bytes.find("<h1>乙</h1>"), std::string::npos);
}

TEST_F(ArticleServerTest, ListensOnTheLoopbackAddressOnly) {
    // Shared, because the hook is stored as a copy in the setup while the test still needs to see
    // what it records.
    auto listeners = std::make_shared<std::vector<int>>();
    setup_.listen = [listeners](std::uint16_t port) {
        // The real function does the work; the wrapper only notes the descriptor, so the test can
        // question the very socket the server uses.
        auto listener = webview::listen_on_loopback(port);
        if (listener) {
            listeners->push_back(*listener);
        }
        return listener;
    };
    webview::ArticleServerSlot slot(setup_);
    const std::uint16_t port = save(slot, {{"title", "标题"}, {"content", "正文"}});
    ASSERT_EQ(listeners->size(), 1u);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(listeners->front(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(bound.sin_family, AF_INET);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(bound.sin_port), port);
}

TEST_F(ArticleServerTest, RefusesARequestForAnotherHost) {
    webview::ArticleServerSlot slot(setup_);
    const std::uint16_t port = save(slot, {{"title", "机密"}, {"content", "正文"}});
    const std::string misdirected =
        "HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    for (const std::string& head :
         {fmt::format("GET / HTTP/1.1\r\nHost: rebound.test:{}\r\n\r\n", port),
          fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port + 1),
          std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
          std::string("GET / HTTP/1.0\r\n\r\n"),
          fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nHost: evil.test:{0}\r\n\r\n",
                      port)}) {
        EXPECT_EQ(request(port, head).bytes, misdirected) << head;
    }
}

TEST_F(ArticleServerTest, ReadsALongHeaderBlockAndClosesWithoutAReset) {
    webview::ArticleServerSlot slot(setup_);
    const std::uint16_t port = save(slot, {{"title", "长头"}, {"content", "正文"}});
    std::string head = fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", port);
    // Each added line is 210 bytes, so it takes 59 of them to pass 12 KiB. The header block is
    // therefore unlikely to be complete after one small read.
    while (head.size() < 12 * 1024) {
        head += "Cookie: " + std::string(200, 'c') + "\r\n";
    }
    head += "\r\n";
    // Closing a socket that still holds unread input makes TCP send a reset, which can destroy an
    // answer on its way. Whether that happens depends on timing, hence several rounds, and it
    // would appear as a read error.
    for (int round = 0; round < 5; ++round) {
        const Answer answer = request(port, head);
        EXPECT_EQ(answer.error, 0) << std::strerror(answer.error);
        EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 200 OK\r\n"));
        EXPECT_NE(answer.bytes.find("<h1>长头</h1>"), std::string::npos);
    }
}

TEST_F(ArticleServerTest, ASilentClientDelaysNobodyElse) {
    webview::ArticleServerSlot slot(setup_);
    const std::uint16_t port = save(slot, {{"title", "快"}, {"content", "正文"}});
    std::vector<int> silent;
    // Connected: they wait for the server ahead of the request.
    for (int count = 0; count < 3; ++count) {
        silent.push_back(connect_to(port));
    }
    const auto started = Clock::now();
    const Answer answer = request(port, get(port));
    // The bound has to stay below the time the server grants a silent client, or waiting for one
    // of them to time out would go unnoticed.
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 200 OK\r\n"));
    // Answered while the silent ones still wait: none has been told off yet.
    for (int fd : silent) {
        char byte = 0;
        // -1 means nothing has arrived yet. A closed connection would give 0 and the start of a
        // refusal would give 1.
        EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1);
    }
    // The silent ones are told off once their time is up.
    for (int fd : silent) {
        // The refusal has to come within the 15 s receive limit of connect_to, otherwise the read
        // ends with no bytes. Reading to the end also closes the sockets.
        EXPECT_TRUE(read_to_end(fd).bytes.starts_with("HTTP/1.1 421 "));
    }
}

TEST_F(ArticleServerTest, AThousandIdleConnectionsKeepNoRequestWaiting) {
    // A thousand client sockets plus the server's ends can exceed a common soft limit of 1024, and
    // connects would then fail for the wrong reason.
    ASSERT_TRUE(allow_descriptors(2048)) << "too few descriptors for the test";
    webview::ArticleServerSlot slot(setup_);
    const std::uint16_t port = save(slot, {{"title", "忙"}, {"content", "正文"}});
    // Measured before the crowd arrives, as the yardstick for this machine.
    const auto alone = timed_request(port, get(port)).took;
    const std::size_t sockets_before = open_sockets();
    std::vector<int> idle;
    for (int count = 0; count < 1000; ++count) {
        idle.push_back(connect_to(port));
    }
    const TimedAnswer timed = timed_request(port, get(port));
    EXPECT_LT(timed.took, busy_limit(alone))
        << milliseconds(timed.took) << " ms, alone " << milliseconds(alone) << " ms";
    EXPECT_TRUE(timed.answer.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << timed.answer.error;
    // Connections are accepted in the order they came, so every idle one has been by now; the
    // server keeps at most 256 of them open.
    const auto server_ends =
        static_cast<long>(open_sockets()) - static_cast<long>(sockets_before + idle.size());
    // With 4 sockets before and 1000 idle clients, 1260 open now leaves 256 for the server, which
    // just passes. The subtraction is signed because the total may also fall below that sum.
    EXPECT_LE(server_ends, 256);
    for (const int fd : idle) {
        ::close(fd);
    }
}

TEST_F(ArticleServerTest, ClientsThatAskAndNeverReadKeepNoRequestWaiting) {
    ASSERT_TRUE(allow_descriptors(2048)) << "too few descriptors for the test";
    webview::ArticleServerSlot slot(setup_);
    // A page far larger than what the system buffers for a client that does not read.
    const std::uint16_t port =
        save(slot, {{"title", "大"}, {"content", std::string(3'000'000, 'x')}});
    const TimedAnswer alone = timed_request(port, get(port));
    // Makes sure the page really is as large as intended; a small one would fit into the socket
    // buffers and no client would stall the server.
    ASSERT_GT(alone.answer.bytes.size(), 3'000'000u);

    std::vector<int> stalled;
    const std::string head = get(port);
    // More clients than the 256 connections the server keeps open, so the last request also has to
    // get past a full house.
    for (int count = 0; count < 600; ++count) {
        const int fd = connect_to(port);
        ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(head.size()));
        stalled.push_back(fd);
    }
    const TimedAnswer timed = timed_request(port, get(port));
    EXPECT_EQ(timed.answer.error, 0) << std::strerror(timed.answer.error);
    // Equal size shows that the page came whole and was not cut off while others were stalled.
    EXPECT_EQ(timed.answer.bytes.size(), alone.answer.bytes.size());
    EXPECT_LT(timed.took, busy_limit(alone.took))
        << milliseconds(timed.took) << " ms, alone " << milliseconds(alone.took) << " ms";
    for (const int fd : stalled) {
        ::close(fd);
    }
}

TEST_F(ArticleServerTest, AClientThatLeavesBeforeTheAnswerDoesNotEndTheProcess) {
    // The child runs the test binary anew instead of continuing from a bare fork, which would
    // carry over only the forking thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            webview::ArticleServerSlot slot(setup_);
            // A page large enough that answering it takes many writes.
            const std::uint16_t port =
                save(slot, {{"title", "大"}, {"content", std::string(4 << 20, 'x')}});
            const std::size_t sockets = open_sockets();
            for (int round = 0; round < 20; ++round) {
                // Each client asks and closes without reading, so the server's writes run into a
                // closed connection. If that raised SIGPIPE the child would die by signal, and the
                // expected exit code 0 would not come.
                const int fd = connect_to(port);
                const std::string head = get(port);
                ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
                ::close(fd);
            }
            // The server has closed its ends: it wrote to each until it found the client gone.
            const auto limit = Clock::now() + 30s;
            while (open_sockets() > sockets && Clock::now() < limit) {
                // Polls until the socket count is back at its starting level. The request that
                // follows then proves the server still works: exit code 0 needs an answer above 4
                // MiB.
                std::this_thread::sleep_for(5ms);
            }
            const Answer answer = request(port, get(port));
            std::exit(answer.bytes.size() > (4u << 20) ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ArticleServerTest, FailsWhenNoAddressCanBeBoundAndTriesAgainNextTime) {
    auto attempts = std::make_shared<std::vector<std::uint16_t>>();
    auto refuse = std::make_shared<bool>(true);
    // The return type is spelled out because the two return statements have different types, which
    // a lambda cannot deduce.
    setup_.listen = [attempts, refuse](std::uint16_t port) -> std::expected<int, std::string> {
        attempts->push_back(port);
        if (*refuse) {
            return std::unexpected("Address already in use");
        }
        return webview::listen_on_loopback(port);
    };
    webview::ArticleServerSlot slot(setup_);
    const json args = {{"title", "标题"}, {"content", "正文"}};
    EXPECT_EQ(webview::save_local_page(args, slot),
              CommandResult::failure("无法绑定文章 HTTP 端口"));
    // After the preferred port the server asks for port 0, with which the system picks any free
    // one. Only when that fails too does the save fail.
    EXPECT_EQ(*attempts, (std::vector<std::uint16_t>{setup_.preferred_port, 0}));
    EXPECT_EQ(slot.current(), nullptr);

    *refuse = false;
    // The failure is not remembered: the next save starts again with the preferred port.
    EXPECT_EQ(save(slot, args), setup_.preferred_port);
}

TEST_F(ArticleServerTest, FailsWhenItsThreadCannotStartAndTriesAgainNextTime) {
    auto fail = std::make_shared<bool>(true);
    // Throws what std::thread itself throws when the system has no thread to give.
    setup_.start_thread = [fail](std::function<void()> body) {
        if (*fail) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        // Detached, because destroying a std::thread that is still joinable would end the process.
        std::thread(std::move(body)).detach();
    };
    webview::ArticleServerSlot slot(setup_);
    const json args = {{"title", "标题"}, {"content", "正文"}};
    const CommandResult failed = webview::save_local_page(args, slot);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.message().starts_with("无法启动文章 HTTP 服务: ")) << failed;
    // The listener was already bound when the thread failed, yet no half-started server may stay
    // in the slot.
    EXPECT_EQ(slot.current(), nullptr);

    // The port was given back, so the retry gets it again and answers on it.
    *fail = false;
    const std::uint16_t port = save(slot, args);
    EXPECT_EQ(port, setup_.preferred_port);
    EXPECT_NE(request(port, get(port)).bytes.find("<h1>标题</h1>"), std::string::npos);
}

} // namespace
