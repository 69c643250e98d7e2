/*
 * Runs real commands over SSH and checks both output streams, the exit status and the errors
 * raised when a limit on time, silence or output is passed. Tests open a session, with
 * SessionLimits where a limit is on trial, and run commands or write files through it; the last
 * ones keep a ScriptShell open on the session and queue scripts in it. The server runs on this
 * machine, so files and processes are checked directly on disk and in /proc. Several tests run a
 * further command after a failure to show that the session survived.
 */
#include "server/script_shell.h"
#include "server/shell_quote.h"
#include "server/ssh_manager.h"
#include "support/temp_dir.h"
#include "support/testbed.h"
#include "support/tricky_values.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Supplies sessions and scratch folders. Members are destroyed after the test body, so sessions
// held by a test end before the folder their manager was given.
class RemoteCommand : public ::testing::Test {
protected:
    // The manager ends with this function while the session is moved out and lives on. A failure
    // is recorded here and returned as an empty optional, so callers assert on the result before
    // they use it.
    std::optional<SshSession> open(SessionLimits limits = {}) {
        SshManager manager(bed_.password_login(), config_dir_.path(), limits);
        auto session = manager.open_session();
        if (!session) {
            ADD_FAILURE() << session.error().to_string();
            return std::nullopt;
        }
        return std::move(*session);
    }
    // A fresh folder of the test user's for this test's files.
    std::string work_folder() {
        std::random_device random;
        const std::filesystem::path folder =
            std::filesystem::path(bed_["WORK_DIR"]) / fmt::format("t{}", random());
        std::filesystem::create_directories(folder);
        // Opened to everyone because the user who logs in over SSH may not be the one running the
        // tests.
        std::filesystem::permissions(folder, std::filesystem::perms::all);
        return folder.string();
    }

    Testbed bed_;
    TempDir config_dir_;
};

// A `sleep` of about ten minutes that no other test starts: "sleep 600.<digits>".
std::string unique_sleep() {
    std::random_device random;
    // The number is padded to six digits, so 42 gives "sleep 600.000042". The fraction hardly
    // changes the duration but makes the command line recognisable.
    return fmt::format("sleep 600.{:06}", random() % 1000000);
}

// The processes on this machine (where the test bed's server runs) whose command line is
// exactly `command`, words split at blanks.
std::vector<pid_t> processes_of(const std::string& command) {
    // /proc separates the words of a command line with zero bytes and ends it with one, so "sleep
    // 600.5" becomes "sleep", a zero byte, "600.5" and another zero byte.
    std::string wanted = command;
    std::replace(wanted.begin(), wanted.end(), ' ', '\0');
    wanted.push_back('\0');
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Processes appear in /proc under their number; names with another character in them are
        // something else.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream file(entry.path() / "cmdline");
        std::stringstream line;
        line << file.rdbuf();
        // The whole line must match, so a shell that merely carries the command in its arguments
        // is not counted. A process that ends before its file is read gives empty text and does
        // not match either.
        if (line.str() == wanted) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

// Waits (polling) until the command runs, or has ended, on the server.
bool running_within(const std::string& command, bool running, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The loop goes on while the state is the wrong one: with running true it waits while nothing
    // is found, with running false while something still is.
    while (processes_of(command).empty() == running) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST_F(RemoteCommand, ExitStatusWithoutOutputIsDataNotAnError) {
    auto session = open();
    ASSERT_TRUE(session);
    auto output = ssh_manager::exec_command(*session, "exit 3");
    ASSERT_TRUE(output.has_value()) << output.error().to_string();
    // The fields are standard output, standard error and exit status, in that order. A non-zero
    // status is part of the result, and the call still counts as successful.
    EXPECT_EQ(*output, (CommandOutput{"", "", 3}));

    auto both = ssh_manager::exec_command(*session, "echo out; echo err >&2; exit 0");
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(*both, (CommandOutput{"out\n", "err\n", 0}));
}

TEST_F(RemoteCommand, TheExitStatusCountsEvenAfterTheOutputClosedEarly) {
    auto session = open();
    ASSERT_TRUE(session);
    // The shell closes both streams a second before it exits, so the end of the output must not be
    // taken for the end of the command; doing so would lose the 4.
    auto output = ssh_manager::exec_command(*session, "echo early; exec >&- 2>&-; sleep 1; exit 4");
    ASSERT_TRUE(output.has_value()) << output.error().to_string();
    EXPECT_EQ(*output, (CommandOutput{"early\n", "", 4}));
}

TEST_F(RemoteCommand, ACommandEndedBySignalIsNeverASuccess) {
    auto session = open();
    ASSERT_TRUE(session);
    // $$ is the remote shell itself. Ended by a signal, it has no exit status to send, and the
    // result carries -1 so that it cannot pass for 0.
    auto output = ssh_manager::exec_command(*session, "kill -KILL $$");
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->exit_code, -1);
}

TEST_F(RemoteCommand, InvalidUtf8FailsOnStandardOutputAndEmptiesStandardError) {
    auto session = open();
    ASSERT_TRUE(session);
    // Octal 377 and 376 are the bytes FF and FE, which never occur in UTF-8. On standard output
    // they fail the call, since the caller would get damaged data.
    auto bad_stdout = ssh_manager::exec_command(*session, "printf 'ok\\377\\376'");
    ASSERT_FALSE(bad_stdout.has_value());
    EXPECT_EQ(bad_stdout.error().kind(), AppError::Kind::Ssh);
    EXPECT_TRUE(bad_stdout.error().message().starts_with("读取标准输出失败: "));

    // On standard error the same kind of byte costs just that stream: it comes back empty while
    // the output and the status stand.
    auto bad_stderr = ssh_manager::exec_command(*session, "printf '\\377' >&2; echo 中文");
    ASSERT_TRUE(bad_stderr.has_value());
    EXPECT_EQ(*bad_stderr, (CommandOutput{"中文\n", "", 0}));
}

TEST_F(RemoteCommand, ThreeMebibytesOnStandardErrorDoNotStall) {
    SessionLimits limits;
    limits.command = 30s; // a stall fails here instead of holding the suite
    auto session = open(limits);
    ASSERT_TRUE(session);
    // Standard error is filled with 3 MiB before anything appears on standard output. A reader
    // that waited for standard output first would let the channel fill up, and both ends would
    // wait for each other. tr turns the zero bytes into letters, which keeps the text valid.
    auto output = ssh_manager::exec_command(
        *session, "head -c 3145728 /dev/zero | tr '\\000' e >&2; echo done; "
                  "head -c 3145728 /dev/zero | tr '\\000' o");
    ASSERT_TRUE(output.has_value()) << output.error().to_string();
    EXPECT_EQ(output->stderr, std::string(3145728, 'e'));
    EXPECT_EQ(output->stdout, "done\n" + std::string(3145728, 'o'));
}

TEST_F(RemoteCommand, QuotedValuesArriveUnchanged) {
    auto session = open();
    ASSERT_TRUE(session);
    for (const std::string& value : shell_tricky_values()) {
        // printf %s adds no line feed, so the output must equal the value exactly.
        auto output = ssh_manager::exec_command(*session, "printf %s " + shell::quote(value));
        ASSERT_TRUE(output.has_value()) << value;
        EXPECT_EQ(output->stdout, value);
    }
    const std::string folder = work_folder();
    // The path holds a quote, a command substitution, backticks and a line feed; unless it is
    // quoted as a whole, the shell would split or expand it.
    const std::string path = folder + "/it's $(name) `x`\nnext.txt";
    ASSERT_TRUE(ssh_manager::write_remote_file(*session, path, "content").has_value());
    EXPECT_EQ(read_file(path), "content");
}

TEST_F(RemoteCommand, WritesOfAnySizeRoundTripByteForByte) {
    auto session = open();
    ASSERT_TRUE(session);
    const std::string folder = work_folder();
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const size_t size : {size_t{0}, size_t{1} << 20, size_t{5} << 20}) {
        std::string content(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            // The first 256 bytes run through each byte value once, zero included, and the rest is
            // random. Size 0 skips the loop and checks that an empty file is still created.
            content[i] = static_cast<char>(i < 256 ? i : random());
        }
        const std::string path = fmt::format("{}/blob-{}", folder, size);
        auto written = ssh_manager::write_remote_file(*session, path, content);
        ASSERT_TRUE(written.has_value()) << written.error().to_string();
        EXPECT_EQ(read_file(path), content) << size;
    }
}

TEST_F(RemoteCommand, AWriteTheServerRefusesIsAnError) {
    auto session = open();
    ASSERT_TRUE(session);
    const std::string path = bed_["READONLY_DIR"] + "/refused.txt";
    // The refusal can come while part of the 100000 bytes is still unsent; the error must still
    // carry the remote exit code and message, not a failed send.
    auto written = ssh_manager::write_remote_file(*session, path, std::string(100000, 'x'));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), AppError::Kind::Ssh);
    EXPECT_TRUE(
        written.error().message().starts_with("写入远程文件失败 " + path + " (exit code: 1): "));
    EXPECT_NE(written.error().message().find("Permission denied"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The session stays usable.
    auto after = ssh_manager::exec_command(*session, "echo still here");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->stdout, "still here\n");
}

TEST_F(RemoteCommand, ACommandOverItsTimeLimitIsGivenUpOn) {
    SessionLimits limits;
    limits.command = 1000ms;
    auto session = open(limits);
    ASSERT_TRUE(session);
    const auto start = std::chrono::steady_clock::now();
    auto output = ssh_manager::exec_command(*session, "sleep 20");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().message(), "读取标准输出失败: 远程命令超过 1 秒仍未结束");
    // Well under the 20 seconds of the sleep, so the call returned because of the limit and not
    // because the command ended.
    EXPECT_LT(elapsed, 5s);
}

// A command that prints nothing ends on the server with its channel, however the program
// lets go of it: it gave up on the command, it is closing, or it was killed outright.
TEST_F(RemoteCommand, AQuietCommandGivenUpOnEndsOnTheServer) {
    SessionLimits limits;
    limits.command = 1500ms;
    auto session = open(limits);
    ASSERT_TRUE(session);
    const std::string sleeper = unique_sleep();
    std::optional<Result<CommandOutput>> output;
    // exec_command blocks until the limit passes, so it runs in a thread of its own while this one
    // watches the process list.
    std::thread worker([&] { output = ssh_manager::exec_command(*session, sleeper); });
    // An expectation and not an assertion: returning here would destroy a thread that has not been
    // joined, which ends the whole program.
    EXPECT_TRUE(running_within(sleeper, true, 10s));
    // The join also makes output readable here, since the worker writes it without a lock.
    worker.join();
    ASSERT_FALSE(*output);
    EXPECT_EQ(output->error().message(), "读取标准输出失败: 远程命令超过 1.5 秒仍未结束");
    EXPECT_TRUE(running_within(sleeper, false, 2s)) << sleeper << " still runs";
}

TEST_F(RemoteCommand, AQuietCommandEndsOnTheServerWhenTheProgramCloses) {
    // Kept in the test instead of using open(), because end_sessions has to be called on the
    // manager that opened the session.
    SshManager manager(bed_.password_login(), config_dir_.path());
    auto session = manager.open_session();
    ASSERT_TRUE(session) << session.error().to_string();
    const std::string sleeper = unique_sleep();
    std::optional<Result<CommandOutput>> output;
    std::thread worker([&] { output = ssh_manager::exec_command(*session, sleeper); });
    EXPECT_TRUE(running_within(sleeper, true, 10s));
    // Called while the worker is still blocked inside exec_command, which has to return with an
    // error instead of waiting for the sleep.
    manager.end_sessions();
    worker.join();
    ASSERT_FALSE(*output);
    EXPECT_EQ(output->error().message(), "读取标准输出失败: 程序正在关闭，远程命令已中止");
    EXPECT_TRUE(running_within(sleeper, false, 2s)) << sleeper << " still runs";
}

TEST_F(RemoteCommand, AQuietCommandEndsOnTheServerWhenTheProgramIsKilled) {
    const std::string sleeper = unique_sleep();
    // Login, folder and command are prepared before the fork, so both processes know the same
    // sleeper.
    const SshConfig login = bed_.password_login();
    const std::filesystem::path hosts = config_dir_.path();
    const pid_t program = fork();
    // The child plays the program that gets killed. It must not return into the test runner, so it
    // leaves through _exit, which also skips the exit handlers and buffers inherited from the
    // parent.
    if (program == 0) {
        SshManager manager(login, hosts);
        auto session = manager.open_session();
        if (session) {
            (void)ssh_manager::exec_command(*session, sleeper);
        }
        _exit(1);
    }
    ASSERT_GT(program, 0);
    // The result is stored and asserted after the child has been killed and collected, so a failed
    // start leaves no process behind.
    const bool started = running_within(sleeper, true, 10s);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    ASSERT_TRUE(started);
    EXPECT_TRUE(running_within(sleeper, false, 2s)) << sleeper << " still runs";
}

// A command that launches something in the background on purpose and ends at once (the
// engine installation does) leaves it running: only a command still running when its
// channel ends is hung up.
TEST_F(RemoteCommand, ABackgroundLaunchOutlivesTheCommandThatEndedFirst) {
    auto session = open();
    ASSERT_TRUE(session);
    const std::string launched = unique_sleep();
    // setsid and nohup detach the process from the shell, and the redirections keep it from
    // holding the channel's streams open, so the command can end at once.
    auto output = ssh_manager::exec_command(
        *session,
        fmt::format("setsid nohup {} </dev/null >/dev/null 2>&1 & echo started", launched));
    ASSERT_TRUE(output) << output.error().to_string();
    EXPECT_EQ(*output, (CommandOutput{"started\n", "", 0}));
    EXPECT_TRUE(running_within(launched, true, 2s));
    // Leaves time for a late hang-up to arrive, so that the check below sees a process that really
    // survived.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(processes_of(launched).empty()) << launched << " was ended";
    for (const pid_t pid : processes_of(launched)) {
        ::kill(pid, SIGKILL);
    }
}

TEST_F(RemoteCommand, AQuietCommandOutlastsTheSilenceLimitWhileTheServerAnswers) {
    SessionLimits limits;
    limits.silence = 5s; // libssh2 sends keep-alives at most every 2 seconds
    limits.keepalive_interval = 1s;
    auto session = open(limits);
    ASSERT_TRUE(session);
    // The command is silent for 8 seconds, longer than the 5 allowed. It passes because the
    // answers to the keep-alives count as signs of life.
    auto output = ssh_manager::exec_command(*session, "sleep 8; echo done");
    ASSERT_TRUE(output.has_value()) << output.error().to_string();
    EXPECT_EQ(output->stdout, "done\n");
}

TEST_F(RemoteCommand, ASessionLeftIdleBeyondTheSilenceLimitStillRunsItsNextCommand) {
    SessionLimits limits;
    limits.silence = 2s;
    limits.keepalive_interval = 1s;
    auto session = open(limits);
    ASSERT_TRUE(session);
    ASSERT_TRUE(ssh_manager::exec_command(*session, "true").has_value());
    // Time spent on this side between commands is no silence of the server's.
    std::this_thread::sleep_for(3s);
    auto output = ssh_manager::exec_command(*session, "echo still here");
    ASSERT_TRUE(output.has_value()) << output.error().to_string();
    EXPECT_EQ(output->stdout, "still here\n");
}

TEST_F(RemoteCommand, ASilentServerEndsTheCommandAfterTheSilenceLimit) {
    SessionLimits limits;
    limits.silence = 2000ms;
    limits.keepalive_interval = 1s;
    const std::string folder = work_folder();
    const std::string pid_file = folder + "/server.pid";
    {
        // The session lives in an inner block, so it is closed while the server's process is still
        // frozen, and closing must not hang either.
        auto session = open(limits);
        ASSERT_TRUE(session);
        // Freezes the server's own process for this connection: it neither sends nor
        // answers keep-alives any more, as a dead server would.
        const auto start = std::chrono::steady_clock::now();
        // $PPID is the parent of the remote shell, the server process behind this connection. Its
        // number goes into a file first, because nothing can come back over the channel once that
        // process is stopped.
        auto output = ssh_manager::exec_command(
            *session,
            fmt::format("echo $PPID > {}; kill -STOP $PPID; sleep 20", shell::quote(pid_file)));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(output.has_value());
        // The server may freeze before it confirms the start of the command or after: the
        // step that waited names itself.
        const std::string message = output.error().message();
        EXPECT_TRUE(message == "读取标准输出失败: 服务器 2 秒没有任何响应" ||
                    message == "执行命令失败: 服务器 2 秒没有任何响应")
            << message;
        EXPECT_LT(elapsed, 8s);
    }
    const int frozen = std::stoi(read_file(pid_file));
    // kill treats 0 and negative numbers as process groups, and 1 is the init process, so a wrong
    // number in the file must not reach it. SIGKILL also ends a stopped process.
    ASSERT_GT(frozen, 1);
    ::kill(frozen, SIGKILL);
}

TEST_F(RemoteCommand, OutputPastTheLimitEndsTheCommandAndFailsTheCall) {
    SessionLimits limits;
    limits.command = 30s; // an unbounded read would run into this instead
    auto session = open(limits);
    ASSERT_TRUE(session);
    constexpr size_t limit = ssh_manager::command_output_limit;
    const std::string too_large = "服务器输出过大（超过 8 MiB），已中止";
    struct Case {
        std::string command;
        bool whole;
    };
    // The limit itself is still allowed. In the second case "e" and its line feed add 2 bytes to
    // limit - 2, which makes exactly the limit, whereas limit + 1 is one too many. The two yes
    // commands never end by themselves, so the reader has to stop them.
    const std::vector<Case> cases = {
        {fmt::format("head -c {} /dev/zero | tr '\\000' o", limit), true},
        {fmt::format("head -c {} /dev/zero | tr '\\000' o; echo e >&2", limit - 2), true},
        {fmt::format("head -c {} /dev/zero | tr '\\000' o", limit + 1), false},
        // Standard error last, once the output has long been read: the bound counts both.
        {fmt::format("head -c {} /dev/zero | tr '\\000' o; sleep 2; echo e >&2", limit), false},
        {"yes", false},
        {"yes >&2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto output = ssh_manager::exec_command(*session, c.command);
        if (c.whole) {
            ASSERT_TRUE(output) << output.error().to_string();
            EXPECT_EQ(output->stdout.size() + output->stderr.size(), limit);
        } else {
            ASSERT_FALSE(output);
            EXPECT_EQ(output.error().message(), too_large);
        }
        // The session goes on with its next command.
        auto after = ssh_manager::exec_command(*session, "echo still here");
        ASSERT_TRUE(after) << after.error().to_string();
        EXPECT_EQ(after->stdout, "still here\n");
    }
    // A command with a larger limit of its own reads past the common one.
    auto listing = ssh_manager::exec_command(
        *session, fmt::format("head -c {} /dev/zero | tr '\\000' o", limit + 1), {}, 2 * limit);
    // The same output of limit + 1 bytes failed above; here the call raises its own bound to twice
    // the limit.
    ASSERT_TRUE(listing) << listing.error().to_string();
    EXPECT_EQ(listing->stdout.size(), limit + 1);
}

} // namespace

// Scripts sent to one shell share its state and are answered in the order they were sent, each
// with its own output, errors and status. The first ends with 3 through a function's return,
// because exit would end the shell and with it the scripts waiting behind.
TEST_F(RemoteCommand, AShellAnswersItsScriptsInOrderWithTheirOwnStreamsAndStatus) {
    auto session = open();
    ASSERT_TRUE(session);
    auto shell = ScriptShell::start(*session);
    ASSERT_TRUE(shell) << shell.error().to_string();

    // Three scripts sent before any answer is read; what one defines, the next can use.
    ASSERT_TRUE(shell->send("greet() { printf '%s\\n' \"$1\"; echo \"to err $1\" >&2; }\n"
                            "greet one; return_three() { return 3; }; return_three"));
    ASSERT_TRUE(shell->send("sleep 0.3; greet two"));
    ASSERT_TRUE(shell->send("printf 'no newline'; cat"));
    // Counts the scripts sent whose answers have not been collected yet; it is back at 0 once the
    // last answer is taken.
    EXPECT_EQ(shell->pending(), 3u);
    auto first = shell->wait();
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(*first, (CommandOutput{"one\n", "to err one\n", 3}));
    auto second = shell->wait();
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(*second, (CommandOutput{"two\n", "to err two\n", 0}));
    // cat would otherwise wait for input or swallow whatever is sent next; here it ends at once
    // and adds nothing.
    auto third = shell->wait(); // standard input is /dev/null, not the next script
    ASSERT_TRUE(third) << third.error().to_string();
    EXPECT_EQ(*third, (CommandOutput{"no newline", "", 0}));

    // An answer can be waited for by polling while the session does other work.
    ASSERT_TRUE(shell->send("sleep 0.2; echo later"));
    // Two levels of result: an error means the shell failed, while success with an empty value
    // means the answer is not there yet.
    auto polled = shell->poll();
    ASSERT_TRUE(polled);
    EXPECT_FALSE(*polled);
    auto other = ssh_manager::exec_command(*session, "echo meanwhile");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->stdout, "meanwhile\n");
    std::optional<CommandOutput> later;
    // Up to 100 polls with pauses of 20 ms give the script about two seconds, ten times its own
    // sleep.
    for (int i = 0; i < 100 && !later; ++i) {
        auto next = shell->poll();
        ASSERT_TRUE(next) << next.error().to_string();
        later = std::move(*next);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(later);
    EXPECT_EQ(later->stdout, "later\n");
    EXPECT_EQ(shell->pending(), 0u);
}

TEST_F(RemoteCommand, AShellThatEndsFailsItsWaitingScriptAndEveryLaterOne) {
    auto session = open();
    ASSERT_TRUE(session);
    auto shell = ScriptShell::start(*session);
    ASSERT_TRUE(shell);
    // exit ends the shell and not just the script, so even status 0 is an error here. What the
    // script wrote to standard error becomes the reason in the message.
    auto ended = shell->run("echo going >&2; exit 0");
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message(), "远程命令意外结束: going");
    EXPECT_TRUE(shell->lost());
    // Nothing can run in the lost shell any more, so a later script gets the same reason instead
    // of waiting.
    auto after = shell->run("echo again");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message(), "远程命令意外结束: going");
    // The session itself goes on.
    auto plain = ssh_manager::exec_command(*session, "echo fine");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->stdout, "fine\n");
}

TEST_F(RemoteCommand, AShellScriptPrintingPastTheLimitIsEndedWithTheShell) {
    SessionLimits limits;
    limits.command = 30s;
    auto session = open(limits);
    ASSERT_TRUE(session);
    auto shell = ScriptShell::start(*session);
    ASSERT_TRUE(shell);
    // Answers that together pass the limit, each within it, are all read.
    constexpr size_t half = ssh_manager::command_output_limit / 2;
    // Three answers of half the limit make one and a half times the limit in total, so this passes
    // only if the bound starts afresh with each script.
    for (int script = 0; script < 3; ++script) {
        ASSERT_TRUE(shell->send(fmt::format("head -c {} /dev/zero | tr '\\000' o", half)));
    }
    for (int script = 0; script < 3; ++script) {
        auto answer = shell->wait();
        ASSERT_TRUE(answer) << answer.error().to_string();
        EXPECT_EQ(answer->stdout.size(), half);
    }

    for (const std::string_view script : {"yes", "yes >&2"}) {
        SCOPED_TRACE(script);
        // Each endless script gets a shell of its own, since passing the limit costs the shell.
        // The first shell is still open on the session at this point.
        auto endless_shell = ScriptShell::start(*session);
        ASSERT_TRUE(endless_shell);
        auto endless = endless_shell->run(script);
        ASSERT_FALSE(endless);
        EXPECT_EQ(endless.error().message(), "服务器输出过大（超过 8 MiB），已中止");
        EXPECT_TRUE(endless_shell->lost());
        // The session goes on.
        auto plain = ssh_manager::exec_command(*session, "echo fine");
        ASSERT_TRUE(plain) << plain.error().to_string();
        EXPECT_EQ(plain->stdout, "fine\n");
    }
}
