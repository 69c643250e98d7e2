#include "automation/answer_json.h"

#include "core/strict_json.h"

#include <algorithm>
#include <array>
#include <deque>
#include <vector>

namespace answer_json {
namespace {

using nlohmann::json;

constexpr std::size_t none = std::string_view::npos;

// A "{" that can open an object: the next character but white space is a quotation mark (a
// key) or "}". Any other "{" never starts a candidate that parses.
bool may_open_object(std::string_view text, std::size_t at) {
    const std::size_t next = text.find_first_not_of(" \t\r\n", at + 1);
    return next != none && (text[next] == '"' || text[next] == '}');
}

struct Opening {
    std::size_t at;
    int phase;                // the quotation marks before it, counted modulo 2
    std::size_t close = none; // the "}" that ends it, read from here; none when it cannot be valid
    long depth = 0;           // deepest nesting of objects and arrays inside it, itself 1
    bool fails = false;       // known to fail where a candidate around it failed
};

// An opening whose "}" has not come yet, on the stack of its phase.
struct Pending {
    std::size_t opening;
    long braces;  // the phase's brace count after the opening
    long nesting; // the phase's nesting count after the opening
    long deepest; // the deepest nesting count seen since
};

// Where each candidate would end and how deep it nests. A scan started at a "{" reads
// backslashes exactly as the scan from the first "{" does (both are past any escape once past
// a "{"), and toggles its strings at the same quotation marks, but it may stand inside a
// string where the first scan stands outside: the starts fall into two phases by the number of
// quotation marks before them, and each phase counts its own braces (outside its strings) and
// keeps its own stack of openings waiting for their "}".
std::vector<Opening> openings(std::string_view text) {
    std::vector<Opening> list;
    std::array<long, 2> braces{};
    std::array<long, 2> nesting{};
    std::array<std::deque<Pending>, 2> pending;
    bool escaped = false;
    int phase = 0; // 1: inside a string as the scan from the first "{" reads it
    const auto deeper = [&](int counted) {
        ++nesting[counted];
        if (auto& stack = pending[counted]; !stack.empty()) {
            stack.back().deepest = std::max(stack.back().deepest, nesting[counted]);
        }
    };
    for (std::size_t at = text.find('{'); at < text.size(); ++at) {
        const char c = text[at];
        if (c == '{') {
            if (!escaped) {
                ++braces[phase];
                deeper(phase);
            }
            if (may_open_object(text, at)) {
                auto& stack = pending[phase];
                stack.push_back({list.size(), braces[phase], nesting[phase], nesting[phase]});
                list.push_back({at, phase});
                // Every opening above the oldest lies inside it, one level deeper each (an
                // escaped one can only be the oldest: see the backslash). Past the deepest
                // nesting a value may have, the oldest can never parse.
                if (stack.size() > strict_json::max_depth + 1) {
                    stack.pop_front();
                }
            }
            escaped = false;
            continue;
        }
        if (escaped) {
            escaped = false;
            continue;
        }
        switch (c) {
        case '\\':
            escaped = true;
            // A backslash outside strings: no object open in this phase can be valid JSON.
            pending[phase].clear();
            break;
        case '"':
            phase ^= 1;
            break;
        case '[':
            deeper(phase);
            break;
        case ']':
            --nesting[phase];
            break;
        case '}': {
            --braces[phase];
            --nesting[phase];
            auto& stack = pending[phase];
            while (!stack.empty() && stack.back().braces > braces[phase]) {
                const Pending done = stack.back();
                stack.pop_back();
                list[done.opening].close = at;
                list[done.opening].depth = done.deepest - done.nesting + 1;
                if (!stack.empty()) {
                    stack.back().deepest = std::max(stack.back().deepest, done.deepest);
                }
            }
            break;
        }
        default:
            break;
        }
    }
    return list;
}

// A candidate that broke at `fault` read every "{" of its phase before that byte as the start
// of an object. Such an object still open at the fault, read from its own "{", meets the same
// bytes in the same state and breaks at the same byte: it is not parsed again, so no byte is
// parsed over and over by the candidates nested around it.
void mark_failing_inside(std::vector<Opening>& list, std::size_t failed, std::size_t fault) {
    const Opening& outer = list[failed];
    for (std::size_t index = failed + 1; index < list.size() && list[index].at < fault; ++index) {
        Opening& inner = list[index];
        if (inner.phase == outer.phase && inner.close != none && inner.close >= fault) {
            inner.fails = true;
        }
    }
}

} // namespace

std::optional<json> first_answer_object(std::string_view text) {
    std::vector<Opening> list = openings(text);
    std::size_t next = 0;
    while (next < list.size()) {
        const Opening& opening = list[next];
        if (opening.close == none || opening.fails ||
            opening.depth > static_cast<long>(strict_json::max_depth)) {
            ++next;
            continue;
        }
        auto value = strict_json::parse_value_or_fault(
            text.substr(opening.at, opening.close - opening.at + 1));
        if (!value) {
            if (const auto read = value.error().bytes_read; read && *read > 0) {
                mark_failing_inside(list, next, opening.at + *read - 1);
            }
            ++next;
            continue;
        }
        if (value->contains("success") || value->contains("content")) {
            return std::move(*value);
        }
        while (next < list.size() && list[next].at <= opening.close) {
            ++next;
        }
    }
    return std::nullopt;
}

} // namespace answer_json
