/*
 * Plays a WebSocket server for one client: each message received is parsed as JSON and given to a
 * callback, and the messages it returns go back in order, along with those a caller pushes. Once
 * the thread runs, the connection and the outbox are touched only there; push posts its messages
 * to it. Messages queued before the handshake wait and go out once the connection is open.
 */
#include "support/fake_devtools_peer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <optional>
#include <thread>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

constexpr std::size_t max_frame = std::size_t{64} << 20;

} // namespace

struct FakeDevtoolsPeer::Parts {
    explicit Parts(Answer answer) : answer(std::move(answer)) {}

    Answer answer;
    net::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
    std::optional<websocket::stream<tcp::socket>> stream;
    beast::flat_buffer buffer;
    std::deque<std::string> outbox; // touched on the peer's thread only
    bool open = false;
    std::thread thread;

    void accept() {
        acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
            if (error) {
                return;
            }
            stream.emplace(std::move(socket));
            stream->read_message_max(max_frame);
            stream->async_accept([this](beast::error_code accepted) {
                if (accepted) {
                    return;
                }
                stream->text(true);
                open = true;
                if (!outbox.empty()) {
                    write_next();
                }
                read_next();
            });
        });
    }

    void read_next() {
        stream->async_read(buffer, [this](beast::error_code error, std::size_t) {
            if (error) {
                return;
            }
            // Malformed JSON does not throw here; answer gets a discarded value instead.
            const auto request =
                nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
            buffer.consume(buffer.size());
            send(answer(request));
            read_next();
        });
    }

    // Starts a write only if the outbox was empty, because Beast allows one at a time. Two
    // messages sent while idle start one write, whose handler then starts the second.
    void send(std::vector<std::string> messages) {
        const bool idle = outbox.empty();
        for (auto& message : messages) {
            outbox.push_back(std::move(message));
        }
        if (idle && open && !outbox.empty()) {
            write_next();
        }
    }

    void write_next() {
        stream->async_write(net::buffer(outbox.front()),
                            [this](beast::error_code error, std::size_t) {
                                outbox.pop_front();
                                if (!error && !outbox.empty()) {
                                    write_next();
                                }
                            });
    }
};

FakeDevtoolsPeer::FakeDevtoolsPeer(Answer answer)
    : parts_(std::make_unique<Parts>(std::move(answer))) {
    // Has to come before the thread, as io.run() returns at once without work.
    parts_->accept();
    parts_->thread = std::thread([parts = parts_.get()] { parts->io.run(); });
}

FakeDevtoolsPeer::~FakeDevtoolsPeer() {
    // Stops without draining the outbox, so unsent messages are dropped. The join keeps handlers
    // from using Parts after it is gone.
    parts_->io.stop();
    parts_->thread.join();
}

std::string FakeDevtoolsPeer::url() const {
    return "ws://127.0.0.1:" + std::to_string(parts_->acceptor.local_endpoint().port()) +
           "/devtools/browser/fake";
}

void FakeDevtoolsPeer::push(std::vector<std::string> messages) {
    net::post(parts_->io, [parts = parts_.get(), messages = std::move(messages)]() mutable {
        parts->send(std::move(messages));
    });
}

// request must be an object, since value() throws on other kinds; a missing id becomes 0.
std::string FakeDevtoolsPeer::reply(const nlohmann::json& request, const nlohmann::json& result) {
    return nlohmann::json{{"id", request.value("id", 0)}, {"result", result}}.dump();
}
