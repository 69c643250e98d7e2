#pragma once

#include <string>
#include <string_view>

// The AI chat sites that the automation drives, and what the text service calls them.
namespace ai_cdp {

// The text service's model id for an AI client name: "doubao-chat" for Doubao (the name "豆包",
// or any name holding "doubao" in any ASCII case or "豆包"), else "deepseek-v4-flash".
std::string model_id_for_client(std::string_view client_name);

} // namespace ai_cdp
