#include "automation/ai_cdp.h"

#include "core/text_checks.h"

namespace ai_cdp {

std::string model_id_for_client(std::string_view client_name) {
    const std::string lower = text_checks::ascii_lower(client_name);
    const bool doubao = client_name == "豆包" ||
                        (client_name != "DeepSeek" && (text_checks::contains(lower, "doubao") ||
                                                       text_checks::contains(lower, "豆包")));
    return doubao ? "doubao-chat" : "deepseek-v4-flash";
}

} // namespace ai_cdp
