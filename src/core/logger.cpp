/*
 * Gives the program named loggers that share one set of outputs, and manages the daily log files.
 * Each logger from get() writes to the same distributing sink, so an output added or removed later
 * affects loggers handed out earlier too. init_logger() attaches the day's file and stdout; until
 * some sink is attached, messages go nowhere. cleanup_old_logs() works on the folder alone and
 * recognises files by the name that day_file_name() produces.
 */
#include "core/logger.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace logger {
namespace {

// Upper-case level names, never widened: "ERROR", "WARN", "INFO".
class LevelNameFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& message, const std::tm&,
                spdlog::memory_buf_t& destination) override {
        std::string_view name;
        switch (message.level) {
        // Critical shares the name ERROR, so the two levels look alike in the output.
        case spdlog::level::critical:
        case spdlog::level::err: name = "ERROR"; break;
        case spdlog::level::warn: name = "WARN"; break;
        case spdlog::level::info: name = "INFO"; break;
        case spdlog::level::debug: name = "DEBUG"; break;
        default: name = "TRACE"; break;
        }
        destination.append(name.data(), name.data() + name.size());
    }
    // spdlog clones a formatter along with its custom flags, so each flag must be able to copy
    // itself.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelNameFlag>();
    }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flag has to be registered before set_pattern(), which compiles the pattern and looks up
    // '*' at that moment.
    formatter->add_flag<LevelNameFlag>('*').set_pattern(std::string(line_pattern));
    return formatter;
}

// The mutex guards the `loggers` map only; `outputs` is a _mt sink with a lock of its own.
struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs =
        std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

Registry& registry() {
    // Never deleted, so code that still logs during static destruction finds it intact.
    static Registry* instance = new Registry(); // lives until the process ends
    return *instance;
}

std::tm local_time(std::time_t when) {
    std::tm parts{};
    localtime_r(&when, &parts);
    return parts;
}

} // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    auto& reg = registry();
    // Held across both lookup and insertion, so two threads asking for the same new target get the
    // same logger.
    std::lock_guard lock(reg.mutex);
    auto found = reg.loggers.find(std::string(target));
    if (found != reg.loggers.end()) {
        return found->second;
    }
    auto created = std::make_shared<spdlog::logger>(std::string(target), reg.outputs);
    created->set_level(spdlog::level::info);
    // Flushes after each message of info or above, so the last lines are not left in a buffer if
    // the process dies.
    created->flush_on(spdlog::level::info);
    reg.loggers.emplace(std::string(target), created);
    return created;
}

void add_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    // A formatter belongs to a single sink, hence a new one per call; it replaces whatever
    // formatter the sink had.
    sink->set_formatter(make_formatter());
    registry().outputs->add_sink(sink);
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    registry().outputs->remove_sink(sink);
}

void flush() { registry().outputs->flush(); }

std::string day_file_name(std::time_t now) {
    const std::tm parts = local_time(now);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &parts);
    return std::string("corvane_") + date + ".log";
}

VoidResult init_logger(const std::filesystem::path& base_dir) {
    const auto log_dir = base_dir / "logs";
    std::error_code ignored;
    std::filesystem::create_directories(log_dir, ignored);

    const auto file_path = log_dir / day_file_name(std::time(nullptr));
    std::shared_ptr<spdlog::sinks::sink> file_sink;
    try {
        // The `true` truncates: a second start on the same day begins the file anew.
        file_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file_path.string(), true);
    } catch (const std::exception& error) {
        return fail(AppError::io(error.what()));
    }
    // Attached before the first message below, which would otherwise reach no output.
    add_sink(file_sink);
    add_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());

    get("corvane::modules::logger")->info("日志系统已初始化，日志目录: {}", log_dir.string());
    return {};
}

void cleanup_old_logs(const std::filesystem::path& log_dir) {
    constexpr std::string_view prefix = "corvane_";
    constexpr std::string_view suffix = ".log";
    constexpr long long min_age_seconds = 8LL * 24 * 60 * 60;

    std::error_code error;
    std::filesystem::directory_iterator entries(log_dir, error);
    if (error) {
        return;
    }
    // Ages are judged between local midnights, so "8 days ago" is exact whatever the hour.
    const std::tm today_parts = local_time(std::time(nullptr));
    std::tm today_midnight{};
    today_midnight.tm_year = today_parts.tm_year;
    today_midnight.tm_mon = today_parts.tm_mon;
    today_midnight.tm_mday = today_parts.tm_mday;
    // -1 lets mktime work out whether daylight saving applies on that day; 0 would shift a summer
    // midnight by an hour.
    today_midnight.tm_isdst = -1;
    const std::time_t today = std::mktime(&today_midnight);

    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) {
            return;
        }
        const auto& path = it->path();
        if (path.extension() != ".log") {
            continue;
        }
        const std::string name = path.filename().string();
        // The length test demands at least one character between prefix and suffix, so the
        // subtraction below leaves a non-empty date.
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix)) {
            continue;
        }
        const std::string date = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        std::tm parsed{};
        const char* end = strptime(date.c_str(), "%Y%m%d", &parsed);
        // Characters left over after the date mean the name is not a plain day file, so it is
        // kept.
        if (end == nullptr || *end != '\0') {
            continue;
        }
        parsed.tm_isdst = -1;
        const std::time_t dated = std::mktime(&parsed);
        if (dated == -1) {
            continue;
        }
        // Round to whole days so a daylight-saving shift never moves a file across the line.
        const long long days = std::llround(std::difftime(today, dated) / 86400.0);
        // A file dated 8 days back gives 8 * 86400 = 691200, which equals the limit, and is
        // removed; one dated 7 days back gives 604800 and stays. Future dates give a negative
        // number and stay too.
        if (days * 86400 >= min_age_seconds) {
            std::error_code ignored;
            // A file that cannot be removed is passed over, and the loop goes on to the next.
            std::filesystem::remove(path, ignored);
        }
    }
}

} // namespace logger
