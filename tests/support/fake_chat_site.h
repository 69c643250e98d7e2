#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A chat site on 127.0.0.1 for the browser tests: one small page per way a real chat page
// takes a prompt and answers it, the HTTP endpoints those pages call (plain, streamed and
// paused answers) and a WebSocket endpoint. Every prompt that reaches it is recorded.
//
// Chat pages: textarea-fetch, contenteditable, input-box, streamed-fetch, xhr-stream,
// websocket, stop-button, dom-only, no-input. Login-state pages: login-button, low-input,
// new-chat, plain.
class FakeChatSite {
public:
    FakeChatSite();
    ~FakeChatSite();
    FakeChatSite(const FakeChatSite&) = delete;
    FakeChatSite& operator=(const FakeChatSite&) = delete;

    std::string url(const std::string& page) const;
    std::uint16_t port() const;

    // From now on the streamed-fetch page answers `text` (the other pages keep their answers).
    void answer_streams_with(std::string text);
    // From now on the streamed-fetch page answers its prompts with these texts in turn, the
    // last one again once they run out.
    void answer_streams_in_turn(std::vector<std::string> texts);

    // The prompts submitted so far, in arrival order.
    std::vector<std::string> submissions() const;

    // What the site answers on each page, as the page's network traffic carries it (for
    // dom-only: the text the page shows).
    static std::string answer_for(const std::string& page);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};
