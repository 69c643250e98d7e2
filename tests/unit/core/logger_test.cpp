/*
 * Checks the day-file logger: the line format, the copy on the console, emptying on a restart, and
 * the deletion of old files. Tests that initialize the logger do so in a child process, so that
 * its process-wide state does not reach other tests, and then compare the child's output and
 * files. Tests that need no initialization run in place, some with a LogCapture to collect lines.
 */
#include "core/logger.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <ctime>
#include <gtest/gtest.h>
#include <re2/re2.h>

namespace {

std::string day_file_name_days_from_today(int days) {
    return logger::day_file_name(std::time(nullptr) + static_cast<std::time_t>(days) * 86400);
}

// Meant to run in a child: the return value becomes the exit code, where 3 stands for a failed
// initialization and 0 for success.
int start_logging_and_log(const std::filesystem::path& base, const std::string& message) {
    if (!logger::init_logger(base)) {
        return 3;
    }
    logger::get("corvane::tests")->info("{}", message);
    logger::get("corvane::tests")->warn("警告");
    logger::get("corvane::tests")->error("错误");
    logger::get("corvane::tests")->debug("never written");
    return 0;
}

} // namespace

TEST(Logger, WritesExactLinesToTheDayFileAndTheSameLinesToTheConsole) {
    TempDir base;
    const auto outcome = run_in_child([&] { return start_logging_and_log(base.path(), "第一次"); });
    ASSERT_EQ(outcome.exit_code, 0);

    const std::string file = read_file(base / "logs" / logger::day_file_name(std::time(nullptr)));
    // FullMatch has to consume the whole file, so an extra line, such as the debug message, fails
    // the test as surely as a missing one. The first line comes from init_logger itself.
    EXPECT_TRUE(RE2::FullMatch(file,
                               "\\d\\d:\\d\\d:\\d\\d \\[INFO\\] 日志系统已初始化，日志目录: .*/logs\\n"
                               "\\d\\d:\\d\\d:\\d\\d \\[INFO\\] 第一次\\n"
                               "\\d\\d:\\d\\d:\\d\\d \\[WARN\\] 警告\\n"
                               "\\d\\d:\\d\\d:\\d\\d \\[ERROR\\] 错误\\n"))
        << file;
    // The child's captured output must equal the file byte for byte, timestamps included.
    EXPECT_EQ(outcome.output, file);
}

TEST(Logger, SecondStartOnTheSameDayEmptiesTheDayFile) {
    TempDir base;
    ASSERT_EQ(run_in_child([&] { return start_logging_and_log(base.path(), "第一次"); }).exit_code, 0);
    ASSERT_EQ(run_in_child([&] { return start_logging_and_log(base.path(), "第二次"); }).exit_code, 0);

    const std::string file = read_file(base / "logs" / logger::day_file_name(std::time(nullptr)));
    EXPECT_EQ(file.find("第一次"), std::string::npos);
    EXPECT_NE(file.find("第二次"), std::string::npos);
}

TEST(Logger, UnwritableBaseDirectoryIsAnError) {
    TempDir base;
    // A regular file under the folder's name blocks its creation even for root, which a permission
    // bit would not.
    write_file(base / "logs", "a file where the folder should be");
    const auto outcome = run_in_child([&] { return logger::init_logger(base.path()) ? 0 : 3; });
    EXPECT_EQ(outcome.exit_code, 3);
}

TEST(Logger, LinesLoggedBeforeInitReachInstalledSinks) {
    // Must exist before the line is logged. init_logger is not called here, so the line can reach
    // the capture only through the installed sinks.
    LogCapture capture;
    logger::get("corvane::tests")->info("早期");
    EXPECT_TRUE(RE2::FullMatch(capture.text(), "\\d\\d:\\d\\d:\\d\\d \\[INFO\\] 早期\\n"));
}

TEST(Logger, CleanupDeletesExactlyDayFilesEightOrMoreDaysOld) {
    TempDir logs;
    const std::string seven = day_file_name_days_from_today(-7);
    const std::string eight = day_file_name_days_from_today(-8);
    const std::string thirty = day_file_name_days_from_today(-30);
    const std::string tomorrow = day_file_name_days_from_today(1);
    const std::string today = day_file_name_days_from_today(0);
    // "corvane_" is 8 characters long, so this takes the 8 characters of the date that follow it.
    const std::string old_date = eight.substr(8, 8);
    // Day files on the near side of the limit, plus names that carry an old date but differ in
    // prefix, suffix or letter case, or that carry no date at all. Cleanup must match the whole
    // name before it looks at the age.
    const std::vector<std::string> survivors = {
        seven, tomorrow, today, "panics.log", "corvane_.log", "corvane_notadate.log",
        "corvane_" + old_date + ".LOG", "other_" + old_date + ".log",
        "corvane_" + old_date + ".log.bak"};
    for (const auto& name : survivors) {
        write_file(logs / name, "x");
    }
    write_file(logs / eight, "x");
    write_file(logs / thirty, "x");

    logger::cleanup_old_logs(logs.path());

    EXPECT_FALSE(std::filesystem::exists(logs / eight));
    EXPECT_FALSE(std::filesystem::exists(logs / thirty));
    for (const auto& name : survivors) {
        EXPECT_TRUE(std::filesystem::exists(logs / name)) << name;
    }
}

TEST(Logger, CleanupOfAMissingFolderDoesNothing) {
    TempDir base;
    LogCapture log;
    logger::cleanup_old_logs(base / "missing");
    EXPECT_TRUE(std::filesystem::is_empty(base.path())) << "no folder is made";
    EXPECT_EQ(log.text(), "") << "and nothing is said";
}
