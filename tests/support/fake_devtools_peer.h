#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// A process on the DevTools port that answers as a test tells it: any local process can
// listen there in the browser's place. It takes one WebSocket connection on 127.0.0.1; for
// every request received, `answer` gives the raw messages to send back (any text, JSON or
// not), and `push` sends messages unprompted. Frames up to 64 MiB either way.
class FakeDevtoolsPeer {
public:
    using Answer = std::function<std::vector<std::string>(const nlohmann::json& request)>;

    explicit FakeDevtoolsPeer(Answer answer);
    ~FakeDevtoolsPeer();
    FakeDevtoolsPeer(const FakeDevtoolsPeer&) = delete;
    FakeDevtoolsPeer& operator=(const FakeDevtoolsPeer&) = delete;

    // ws://127.0.0.1:{port}/devtools/browser/fake
    std::string url() const;
    // Sends the messages in order once the connection is open (queued until then).
    void push(std::vector<std::string> messages);

    // The usual reply to a request: {"id": its id, "result": result}.
    static std::string reply(const nlohmann::json& request, const nlohmann::json& result);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};
