#include "optimizer/site_reference.h"

#include <cctype>
#include <vector>

namespace site_reference {
namespace {

bool has_scheme(std::string_view reference) {
    const size_t colon = reference.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    if (!std::isalpha(static_cast<unsigned char>(reference[0]))) {
        return false;
    }
    for (size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(reference[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Characters that would change what a written path means in a URL or an attribute.
std::string percent_encoded(std::string_view path) {
    std::string out;
    for (char c : path) {
        switch (c) {
        case '%':
            out += "%25";
            break;
        case ' ':
            out += "%20";
            break;
        case '#':
            out += "%23";
            break;
        case '?':
            out += "%3F";
            break;
        case '"':
            out += "%22";
            break;
        case '\'':
            out += "%27";
            break;
        case '<':
            out += "%3C";
            break;
        case '>':
            out += "%3E";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string_view folder_of(std::string_view page_path) {
    const size_t slash = page_path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : page_path.substr(0, slash);
}

} // namespace

std::optional<Target> resolve(std::string_view page_path, std::string_view reference) {
    std::string written(reference);
    for (char& c : written) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (written.empty() || written.starts_with("//") || has_scheme(written)) {
        return std::nullopt;
    }
    Target target;
    const size_t suffix_start = written.find_first_of("?#");
    if (suffix_start != std::string::npos) {
        target.suffix = written.substr(suffix_start);
        written.resize(suffix_start);
    }
    target.rooted = written.starts_with('/');
    std::string joined =
        target.rooted ? written : std::string(folder_of(page_path)) + "/" + written;
    std::vector<std::string> kept;
    for (auto& part : split_path(percent_decoded(joined))) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (kept.empty()) {
                return std::nullopt;
            }
            kept.pop_back();
            continue;
        }
        kept.push_back(std::move(part));
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    for (const auto& part : kept) {
        if (!target.path.empty()) {
            target.path += '/';
        }
        target.path += part;
    }
    return target;
}

std::string reference_to(std::string_view page_path, std::string_view target_path, bool rooted) {
    if (rooted) {
        return "/" + percent_encoded(target_path);
    }
    const std::string_view folder = folder_of(page_path);
    std::vector<std::string> from =
        folder.empty() ? std::vector<std::string>{} : split_path(folder);
    std::vector<std::string> to = split_path(target_path);
    size_t common = 0;
    while (common < from.size() && common + 1 < to.size() && from[common] == to[common]) {
        ++common;
    }
    std::string out;
    for (size_t i = common; i < from.size(); ++i) {
        out += "../";
    }
    for (size_t i = common; i < to.size(); ++i) {
        out += to[i];
        if (i + 1 < to.size()) {
            out += '/';
        }
    }
    return percent_encoded(out);
}

} // namespace site_reference
