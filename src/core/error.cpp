/*
 * Builds the texts of an AppError and converts foreign errors into one. Both text forms take their
 * category wording from a single table indexed by Kind, then add the message: plain for display,
 * quoted and escaped for debugging. The from_io overloads differ only in whether a path precedes
 * the system's message and number.
 */
#include "core/error.h"

#include "core/text_checks.h"

#include <array>
#include <fmt/format.h>

namespace {

struct KindText {
    std::string_view prefix;
    std::string_view debug_name;
};

// Indexed by the numeric value of Kind, so the rows must keep the enumerators' order: Kind::Db is
// 7 and reads the eighth row. A new kind needs its row at the same position and a larger array
// size.
constexpr std::array<KindText, 14> kind_texts{{
    {"IO 错误: ", "Io"},
    {"JSON 解析错误: ", "Json"},
    {"图片处理错误: ", "Image"},
    {"HTML 处理错误: ", "Html"},
    {"网络错误: ", "Network"},
    {"配置错误: ", "Config"},
    {"Token 错误: ", "Token"},
    {"数据库错误: ", "Db"},
    {"扩展错误: ", "Extension"},
    {"同步错误: ", "Sync"},
    {"SSH 错误: ", "Ssh"},
    {"SFTP 错误: ", "Sftp"},
    {"Nginx 错误: ", "Nginx"},
    {"通用错误: ", "General"},
}};

// Quoted literal: quote, backslash and control characters escaped, everything else verbatim.
std::string quoted_literal(std::string_view text) {
    std::string out = "\"";
    for (const char raw : text) {
        if (raw == '"' || raw == '\\') {
            out += '\\';
            out += raw;
        } else {
            out += text_checks::escape_controls(std::string_view(&raw, 1));
        }
    }
    out += '"';
    return out;
}

} // namespace

std::string_view AppError::display_prefix(Kind kind) {
    return kind_texts[static_cast<size_t>(kind)].prefix;
}

std::string_view AppError::debug_name(Kind kind) {
    return kind_texts[static_cast<size_t>(kind)].debug_name;
}

std::string AppError::to_string() const {
    std::string out(display_prefix(kind_));
    out += message_;
    return out;
}

std::string AppError::debug_string() const {
    return fmt::format("{}({})", debug_name(kind_), quoted_literal(message_));
}

AppError AppError::from_io(const std::error_code& error) {
    return io(fmt::format("{} (os error {})", error.message(), error.value()));
}

AppError AppError::from_io(const std::filesystem::path& path, const std::error_code& error) {
    return io(fmt::format("{}: {} (os error {})", path.string(), error.message(), error.value()));
}

AppError AppError::from_io(const std::filesystem::filesystem_error& error) {
    // A file-system error may carry no path; without this test the message would start with a bare
    // ": ".
    if (error.path1().empty()) {
        return from_io(error.code());
    }
    return from_io(error.path1(), error.code());
}

AppError AppError::from_json(const std::exception& error) {
    return json(error.what());
}

AppError AppError::from_sqlite(const std::exception& error) {
    return db(error.what());
}
