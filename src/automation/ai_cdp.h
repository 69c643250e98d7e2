#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

class ChromeBridge;

// One of the two AI chat sites.
struct AiSite {
    std::string name; // "豆包" or "DeepSeek", for log lines
    std::string chat_url;
    std::string login_url; // the chat page itself for both sites
};

// The chat page of each site; tests point them at loopback pages.
struct AiSiteUrls {
    std::string doubao = "https://www.doubao.com/chat/";
    std::string deepseek = "https://chat.deepseek.com/";
};

namespace ai_cdp {

// The page scripts; each evaluates to its function's return value.
extern const std::string_view FILL_JS; // holds the prompt placeholder once
extern const std::string_view SEND_JS;
extern const std::string_view POLL_JS;
extern const std::string_view EXTRACT_JS;
extern const std::string_view LOGIN_CHECK_JS;

// Doubao when the lower-cased name holds "doubao" or "豆包", else DeepSeek.
AiSite resolve_ai_site(std::string_view client_name, const AiSiteUrls& urls = {});

// The text service's model id for an AI client name: "doubao-chat" for Doubao (the name "豆包",
// or any name holding "doubao" in any ASCII case or "豆包"), else "deepseek-v4-flash".
std::string model_id_for_client(std::string_view client_name);

// FILL_JS with the prompt in place as a JSON string literal; a prompt that is not UTF-8
// gives the encoder's message.
std::expected<std::string, std::string> fill_script(std::string_view prompt);

// Puts the prompt to the site through the bridge and returns the answer text unchanged.
std::expected<std::string, std::string> ask_ai_site(ChromeBridge& bridge,
                                                    std::string_view client_name,
                                                    std::string_view prompt,
                                                    const AiSiteUrls& urls = {});

// The longest prefix of at most `most` bytes that ends on a character boundary.
std::string truncate_at_char_boundary(std::string_view text, std::size_t most);

// Whether a cut at `position` keeps every UTF-8 sequence whole.
bool floor_char_boundary(std::string_view text, std::size_t position);

} // namespace ai_cdp
