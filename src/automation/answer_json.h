#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

// The brace scan over an AI chat answer: the first object in the text that is valid JSON and
// has a "success" or a "content" member. Every "{" may open a candidate, read as if the text
// began there; an object that is valid without those members is passed over whole, so the
// objects nested in it are never taken on their own. One pass over the text finds where the
// object opening at each "{" would close and how deeply it nests, so no candidate is scanned
// twice for its end; a candidate that breaks rules out the objects nested in it that break at
// the same byte, so no byte is parsed more than a few times and the search stays linear in the
// answer's length however the braces lie. Values nest at most as deep as strict_json allows.
namespace answer_json {

std::optional<nlohmann::json> first_answer_object(std::string_view text);

} // namespace answer_json
