/*
 * Defines the error value that fallible functions return instead of throwing. A failing step
 * builds an AppError through a named factory or a from_ conversion and wraps it with fail(), which
 * the function returns as its Result. The caller tests the Result and can read the category, the
 * message or a finished text from the error.
 */
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

// The program's one error type: a category and one human-readable message.
class AppError {
public:
    // The numeric values index the text table in error.cpp, so inserting or reordering an
    // enumerator means changing that table in step.
    enum class Kind {
        Io,
        Json,
        Image,
        Html,
        Network,
        Config,
        Token,
        Db,
        Extension,
        Sync,
        Ssh,
        Sftp,
        Nginx,
        General,
    };

    // Not explicit, because the factories below return braced lists, which need an implicit
    // conversion.
    AppError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    static AppError io(std::string message) { return {Kind::Io, std::move(message)}; }
    static AppError json(std::string message) { return {Kind::Json, std::move(message)}; }
    static AppError image(std::string message) { return {Kind::Image, std::move(message)}; }
    static AppError html(std::string message) { return {Kind::Html, std::move(message)}; }
    static AppError network(std::string message) { return {Kind::Network, std::move(message)}; }
    static AppError config(std::string message) { return {Kind::Config, std::move(message)}; }
    static AppError token(std::string message) { return {Kind::Token, std::move(message)}; }
    static AppError db(std::string message) { return {Kind::Db, std::move(message)}; }
    static AppError extension(std::string message) { return {Kind::Extension, std::move(message)}; }
    static AppError sync(std::string message) { return {Kind::Sync, std::move(message)}; }
    static AppError ssh(std::string message) { return {Kind::Ssh, std::move(message)}; }
    static AppError sftp(std::string message) { return {Kind::Sftp, std::move(message)}; }
    static AppError nginx(std::string message) { return {Kind::Nginx, std::move(message)}; }
    static AppError general(std::string message) { return {Kind::General, std::move(message)}; }

    // Conversions from the errors of the file system, the JSON reader and SQLite.
    static AppError from_io(const std::error_code& error);
    // "path: message (os error n)": a file-system error names the path it concerns.
    static AppError from_io(const std::filesystem::path& path, const std::error_code& error);
    // Names the first path the exception carries, or gives the message alone when that path is
    // empty; a second path, as in a failed rename, is not reported.
    static AppError from_io(const std::filesystem::filesystem_error& error);
    static AppError from_json(const std::exception& error);
    static AppError from_sqlite(const std::exception& error);

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

    // "IO 错误: message" and alike.
    std::string to_string() const;
    // Io("message") with the message as an escaped string literal.
    std::string debug_string() const;

    static std::string_view display_prefix(Kind kind);
    static std::string_view debug_name(Kind kind);

    // Equal means same kind and same message text.
    friend bool operator==(const AppError&, const AppError&) = default;

private:
    Kind kind_;
    std::string message_;
};

// Holds either a T or an AppError; for VoidResult, success is the empty value, written `return
// {};`.
template <typename T> using Result = std::expected<T, AppError>;

using VoidResult = Result<void>;

// The returned wrapper names no T, so the same `return fail(...)` works in a function with any
// Result type.
inline std::unexpected<AppError> fail(AppError error) {
    return std::unexpected(std::move(error));
}
