/*
 * Pins the text forms of AppError: a display form made of a prefix per kind plus the message, and
 * a debug form made of the kind's name plus the quoted, escaped message. It also checks how file
 * system failures, given as an error code or as an exception, become Io errors whose message holds
 * the system's text, its number and, when known, the path.
 */
#include "core/error.h"

#include <gtest/gtest.h>

TEST(AppError, DisplaysEachVariantWithItsPrefixInOrder) {
    struct Case {
        AppError::Kind kind;
        const char* display;
        const char* debug_name;
    };
    const Case cases[] = {
        {AppError::Kind::Io, "IO 错误: m", "Io"},
        {AppError::Kind::Json, "JSON 解析错误: m", "Json"},
        {AppError::Kind::Image, "图片处理错误: m", "Image"},
        {AppError::Kind::Html, "HTML 处理错误: m", "Html"},
        {AppError::Kind::Network, "网络错误: m", "Network"},
        {AppError::Kind::Config, "配置错误: m", "Config"},
        {AppError::Kind::Token, "Token 错误: m", "Token"},
        {AppError::Kind::Db, "数据库错误: m", "Db"},
        {AppError::Kind::Extension, "扩展错误: m", "Extension"},
        {AppError::Kind::Sync, "同步错误: m", "Sync"},
        {AppError::Kind::Ssh, "SSH 错误: m", "Ssh"},
        {AppError::Kind::Sftp, "SFTP 错误: m", "Sftp"},
        {AppError::Kind::Nginx, "Nginx 错误: m", "Nginx"},
        {AppError::Kind::General, "通用错误: m", "General"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug_name);
        // Ties the table's order to the enum's values: Io must be 0 and General 13, so a kind
        // inserted in the middle fails here.
        EXPECT_EQ(static_cast<int>(c.kind), number++);
        const AppError error(c.kind, "m");
        EXPECT_EQ(error.to_string(), c.display);
        EXPECT_EQ(error.debug_string(), std::string(c.debug_name) + "(\"m\")");
    }
}

TEST(AppError, EmptyMessageKeepsTheTrailingSpace) {
    EXPECT_EQ(AppError::io("").to_string(), "IO 错误: ");
}

TEST(AppError, DebugFormEscapesQuotesBackslashesAndControlCharacters) {
    // The escape \x01 ends at g because g is no hex digit; a letter from a to f there would become
    // part of the number.
    const AppError error = AppError::config("a\"b\\c\nd\re\tf\x01g 无法获取");
    EXPECT_EQ(error.to_string(), "配置错误: a\"b\\c\nd\re\tf\x01g 无法获取");
    EXPECT_EQ(error.debug_string(), "Config(\"a\\\"b\\\\c\\nd\\re\\tf\\u{1}g 无法获取\")");
}

TEST(AppError, ConvertsFileSystemErrorsToIo) {
    // This overload of file_size reports through the code instead of throwing.
    std::error_code code;
    (void)std::filesystem::file_size("/nonexistent/velmora", code);
    const AppError error = AppError::from_io(code);
    EXPECT_EQ(error.kind(), AppError::Kind::Io);
    EXPECT_EQ(error.message(), "No such file or directory (os error 2)");
}

TEST(AppError, FileSystemErrorsNameThePathTheyConcern) {
    const std::filesystem::path missing = "/nonexistent/velmora";
    std::error_code code;
    (void)std::filesystem::file_size(missing, code);
    EXPECT_EQ(AppError::from_io(missing, code).message(),
              "/nonexistent/velmora: No such file or directory (os error 2)");
    try {
        (void)std::filesystem::file_size(missing);
        FAIL() << "no error for a missing file";
    } catch (const std::filesystem::filesystem_error& error) {
        // The exception carries its own path, so none is passed alongside.
        EXPECT_EQ(AppError::from_io(error).to_string(),
                  "IO 错误: /nonexistent/velmora: No such file or directory (os error 2)");
    }
}
