#pragma once

#include "core/error.h"
#include "server/ssh_config.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <libssh2.h>

class KnownHosts;

// Time limits of one SSH session. A dead or stalled server ends an operation with an error
// instead of holding its thread for ever.
struct SessionLimits {
    std::chrono::milliseconds connect{10'000};  // TCP connect
    std::chrono::milliseconds login{30'000};    // handshake and authentication
    std::chrono::milliseconds command{600'000}; // one remote command from start to exit
    std::chrono::milliseconds silence{60'000};  // nothing from the server despite keep-alives
    std::chrono::seconds keepalive_interval{15};
    // Set once when the program closes: every wait of every session made with these limits
    // ends at once with session_ended_text, so its remote command ends and its channel is
    // closed. None: the sessions run to their limits.
    std::shared_ptr<const std::atomic<bool>> ended;
};

inline constexpr std::string_view session_ended_text = "程序正在关闭，远程命令已中止";

// One authenticated SSH connection: a TCP socket and the libssh2 session on it, always in
// non-blocking mode. Used by one thread at a time; disconnected and closed on destruction.
class SshSession {
public:
    using Clock = std::chrono::steady_clock;

    // Whether a missing key path is reported before authentication ("密钥文件路径未配置")
    // or left to the final "SSH 认证未通过".
    enum class LoginMode { Connect, OpenSession };

    // Connects to config.host (an IP literal, no name lookup), checks the host key against
    // the remembered one before sending any credential, and authenticates.
    static Result<SshSession> login(const SshConfig& config, KnownHosts& known_hosts,
                                    const SessionLimits& limits, LoginMode mode);

    SshSession(SshSession&& other) noexcept;
    SshSession& operator=(SshSession&& other) noexcept;
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;
    ~SshSession();

    LIBSSH2_SESSION* native() const { return session_; }
    const SessionLimits& limits() const { return limits_; }

    // Repeats a libssh2 call while it answers LIBSSH2_ERROR_EAGAIN, waiting for the socket in
    // between. Gives the call's final result (negative libssh2 codes included), or the wait's
    // error when the deadline passes or the server falls silent.
    Result<int> retry(const std::function<int()>& call, Clock::time_point deadline);

    // The same for calls that return a handle and signal "would block" with a null handle;
    // any other failure is the library's error text.
    template <typename Handle>
    Result<Handle*> retry_open(const std::function<Handle*()>& call, Clock::time_point deadline);

    // Waits until the socket is ready in the directions libssh2 last blocked on, sending
    // keep-alives meanwhile, so that only a silent server trips the silence limit.
    VoidResult wait(Clock::time_point deadline);

    // The library's text for its last error.
    std::string last_error() const;

    // The connection itself is gone: the server closed or reset it, a send or receive
    // failed, or the server fell silent past the limit. Nothing more can run on the session.
    bool connection_lost() const;

    // How long wait() has waited on the server since it last sent anything: the socket reader
    // clears it, wait() adds the time it spends. Time spent elsewhere (between two commands,
    // say) is no silence of the server's.
    struct Activity {
        Clock::duration unanswered_wait{};
        bool lost = false; // the socket reported an end or an error
    };

private:
    SshSession(int socket, LIBSSH2_SESSION* session, std::unique_ptr<Activity> activity,
               const SessionLimits& limits);
    void release();

    int socket_ = -1;
    LIBSSH2_SESSION* session_ = nullptr;
    std::unique_ptr<Activity> activity_;
    SessionLimits limits_;
    bool greeted_ = false;   // handshake done: a disconnect message may be sent
    bool keepalive_ = false; // logged in: keep-alives and the silence limit apply
};

template <typename Handle>
Result<Handle*> SshSession::retry_open(const std::function<Handle*()>& call,
                                       Clock::time_point deadline) {
    while (true) {
        Handle* handle = call();
        if (handle != nullptr) {
            return handle;
        }
        if (libssh2_session_last_errno(session_) != LIBSSH2_ERROR_EAGAIN) {
            return fail(AppError::ssh(last_error()));
        }
        if (auto waited = wait(deadline); !waited) {
            return fail(waited.error());
        }
    }
}
