/*
 * Turns connection settings into an authenticated libssh2 session over a non-blocking TCP socket,
 * and keeps it timed, watched and properly closed. login parses the address, connects, shakes
 * hands, checks the host key and authenticates, in that order. Its library calls that may block go
 * through retry, which repeats a call until it no longer reports would-block and calls wait in
 * between. wait is where a session looks at its deadline, the closing flag and the server's
 * silence. It shares the Activity record with the two socket callbacks, which note arriving data
 * and a lost connection.
 */
#include "server/ssh_session.h"

#include "core/base64.h"
#include "core/logger.h"
#include "server/known_hosts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace {

using Clock = SshSession::Clock;

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::modules::ssh_manager");
}

// The function-local static runs libssh2_init once, even when several threads log in at the same
// moment; the library does not guard that call itself.
void ensure_library() {
    [[maybe_unused]] static const int initialised = libssh2_init(0);
}

std::string system_error_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

// How often a wait looks whether the program is closing.
constexpr int ended_check_ms = 100;

bool has_ended(const SessionLimits& limits) {
    return limits.ended && limits.ended->load();
}

// A poll's time-out: up to the deadline, but short enough to see the program close.
int wait_slice(const SessionLimits& limits, int timeout) {
    return limits.ended ? std::min(timeout, ended_check_ms) : timeout;
}

int milliseconds_until(Clock::time_point deadline) {
    // Rounded up, because 0.3 ms cut to 0 would make poll return at once and spin until the
    // deadline. The cap of 1000 brings a waiting loop back at least once a second to look at
    // silence and keep-alives.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1000));
}

std::string seconds_text(std::chrono::milliseconds duration) {
    return fmt::format("{:g}", static_cast<double>(duration.count()) / 1000);
}

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    std::string host; // the address in its canonical text form
};

// "a.b.c.d:port" or "[v6]:port"; never a name lookup.
Result<SocketAddress> parse_socket_address(const std::string& text) {
    const auto invalid = [&] {
        return fail(AppError::ssh(fmt::format("地址解析失败: {} 不是 IP 地址加端口的形式", text)));
    };
    std::string host;
    std::string_view port_text;
    if (!text.empty() && text.front() == '[') {
        // [v6]:22 has its ]: at index 3, so the host is the two characters from index 1 and the
        // port starts at index 5.
        const size_t close = text.find("]:");
        if (close == std::string::npos) {
            return invalid();
        }
        host = text.substr(1, close - 1);
        port_text = std::string_view(text).substr(close + 2);
    } else {
        // The last colon divides host and port. IPv6 text without brackets gets here too, and
        // inet_pton refuses it below as IPv4.
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos) {
            return invalid();
        }
        host = text.substr(0, colon);
        port_text = std::string_view(text).substr(colon + 1);
    }
    unsigned port = 0;
    const auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The number must use up the whole text: 22x stops early and is refused, 70000 is out of
    // range, and an empty port has no digits.
    if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() ||
        port > 65535) {
        return invalid();
    }
    SocketAddress address;
    char canonical[INET6_ADDRSTRLEN] = {};
    const bool bracketed = text.front() == '[';
    if (!bracketed) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
        if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) {
            return invalid();
        }
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        address.length = sizeof(sockaddr_in);
        inet_ntop(AF_INET, &v4->sin_addr, canonical, sizeof canonical);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) {
            return invalid();
        }
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        address.length = sizeof(sockaddr_in6);
        inet_ntop(AF_INET6, &v6->sin6_addr, canonical, sizeof canonical);
    }
    // IPv6 has several spellings for one address; the canonical one makes them all find the same
    // remembered host key.
    address.host = canonical;
    return address;
}

// A TCP connection within the time limit; the socket is left non-blocking.
Result<int> connect_tcp(const SocketAddress& address, const SessionLimits& limits) {
    const std::chrono::milliseconds limit = limits.connect;
    const int fd =
        ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return fail(AppError::ssh(system_error_text(errno)));
    }
    // Closes the socket on each failure path. The argument is built before the call, so errno is
    // read before close can change it.
    const auto failed = [fd](std::string detail) {
        ::close(fd);
        return fail(AppError::ssh(std::move(detail)));
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        if (errno != EINPROGRESS) {
            return failed(system_error_text(errno));
        }
        const auto deadline = Clock::now() + limit;
        while (true) {
            pollfd ready{fd, POLLOUT, 0};
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return failed(fmt::format("连接超时 ({} 秒)", seconds_text(limit)));
            }
            if (has_ended(limits)) {
                return failed(std::string(session_ended_text));
            }
            const int count = ::poll(&ready, 1, wait_slice(limits, static_cast<int>(left.count())));
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                return failed(system_error_text(errno));
            }
            if (count > 0) {
                break;
            }
        }
        // A writable socket only says that the attempt is over; SO_ERROR tells whether it
        // succeeded.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            return failed(system_error_text(errno));
        }
        if (error != 0) {
            return failed(system_error_text(error));
        }
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// libssh2's socket reader, which also notes that the server has sent something, or that the
// connection has ended.
ssize_t receive_and_note(libssh2_socket_t socket, void* buffer, size_t length, int flags,
                         void** abstract) {
    auto* activity = static_cast<SshSession::Activity*>(*abstract);
    const ssize_t count = ::recv(socket, buffer, length, flags);
    if (count < 0) {
        // libssh2 expects a negative errno from its callbacks and turns -EAGAIN into
        // LIBSSH2_ERROR_EAGAIN, the value retry looks for.
        if (would_block(errno)) {
            return -EAGAIN;
        }
        activity->lost = true;
        return -errno;
    }
    if (count > 0) {
        // Any bytes end the silence, a keep-alive reply included. Sending does not reset it.
        activity->unanswered_wait = {};
    } else if (length > 0) {
        activity->lost = true; // the server closed the connection
    }
    return count;
}

// libssh2's socket writer, which notes a connection that can no longer be written to.
ssize_t send_and_note(libssh2_socket_t socket, const void* buffer, size_t length, int flags,
                      void** abstract) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
    // would by default end the program.
    const ssize_t count = ::send(socket, buffer, length, flags | MSG_NOSIGNAL);
    if (count < 0) {
        if (would_block(errno)) {
            return -EAGAIN;
        }
        static_cast<SshSession::Activity*>(*abstract)->lost = true;
        return -errno;
    }
    return count;
}

// "SHA256:" and the unpadded base64 of the key's SHA-256 digest, as OpenSSH shows it.
std::string fingerprint_text(const char* digest) {
    // The digest is binary and may hold zero bytes, hence the explicit length. 32 bytes give 44
    // base64 characters, one of them padding, so 43 remain after the prefix.
    std::string text = base64::encode(std::string_view(digest, 32));
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    return "SHA256:" + text;
}

// A non-blocking libssh2 session whose socket reader and writer note in `activity` what the
// server sends and whether the connection has ended. Null when libssh2 cannot make one.
LIBSSH2_SESSION* new_noting_session(SshSession::Activity& activity) {
    // The library keeps this address and hands it to both callbacks, so the Activity must stay
    // where it is as long as the session exists.
    LIBSSH2_SESSION* raw = libssh2_session_init_ex(nullptr, nullptr, nullptr, &activity);
    if (raw == nullptr) {
        return nullptr;
    }
    libssh2_session_callback_set(raw, LIBSSH2_CALLBACK_RECV,
                                 reinterpret_cast<void*>(&receive_and_note));
    libssh2_session_callback_set(raw, LIBSSH2_CALLBACK_SEND,
                                 reinterpret_cast<void*>(&send_and_note));
    // In blocking mode the calls would wait inside libssh2 and not return to retry, so neither the
    // deadline nor the closing flag would be seen.
    libssh2_session_set_blocking(raw, 0);
    return raw;
}

// The server's host key against the one remembered for it: a new one is remembered, a
// different one refused.
VoidResult check_host_key(LIBSSH2_SESSION* raw, KnownHosts& known_hosts, const std::string& host,
                          std::uint16_t port, const std::string& address_text) {
    const char* digest = libssh2_hostkey_hash(raw, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (digest == nullptr) {
        return fail(
            AppError::ssh(fmt::format("主机密钥校验失败: 未能取得 {} 的主机密钥", address_text)));
    }
    const std::string fingerprint = fingerprint_text(digest);
    auto verdict = known_hosts.check(host, port, fingerprint);
    if (!verdict) {
        return fail(verdict.error());
    }
    if (*verdict == KnownHosts::Verdict::Differs) {
        log()->warn("[SSH] 主机密钥与记住的不一致，已拒绝连接: {} ({})", address_text, fingerprint);
        return fail(AppError::ssh(fmt::format(
            "主机密钥校验失败: 服务器 {} 的主机密钥与之前记住的不一致，已拒绝连接（可能有人冒充"
            "该服务器）。若确认服务器更换了密钥，请从 {} 中删除这一主机的行后重新连接。",
            address_text, known_hosts.file_path().string())));
    }
    if (*verdict == KnownHosts::Verdict::Remembered) {
        log()->info("[SSH] 首次连接 {}，已记住主机密钥 {}", address_text, fingerprint);
    }
    return {};
}

// A login step that failed: the wait's error, or the library's text for a call that ended.
std::unexpected<AppError> step_failed(const SshSession& session, std::string_view prefix,
                                      const Result<int>& outcome) {
    // When the wait failed, the library's last error is only the would-block of the unfinished
    // call, so the wait's own error is used.
    const std::string detail = outcome ? session.last_error() : outcome.error().message();
    return fail(AppError::ssh(fmt::format("{}{}", prefix, detail)));
}

// Authenticates with the configured key file or password.
VoidResult authenticate(SshSession& session, const SshConfig& config, SshSession::LoginMode mode,
                        SshSession::Clock::time_point deadline) {
    LIBSSH2_SESSION* raw = session.native();
    const auto user_length = static_cast<unsigned>(config.username.size());
    if (config.auth == SshAuthType::KeyFile) {
        if (config.key_path.empty()) {
            // In OpenSession mode an empty key path tries nothing and falls through to the check
            // at the end, which then fails.
            if (mode == SshSession::LoginMode::Connect) {
                return fail(AppError::ssh("密钥文件路径未配置"));
            }
        } else {
            // The lambda passes the same arguments each time, as libssh2 resumes a half-done call
            // when it is repeated. The null is the public key path; libssh2 derives that key from
            // the private one.
            auto outcome = session.retry(
                [&] {
                    return libssh2_userauth_publickey_fromfile_ex(raw, config.username.c_str(),
                                                                  user_length, nullptr,
                                                                  config.key_path.c_str(), "");
                },
                deadline);
            if (!outcome || *outcome != 0) {
                return step_failed(session, "SSH 密钥认证失败: ", outcome);
            }
        }
    } else {
        auto outcome = session.retry(
            [&] {
                return libssh2_userauth_password_ex(
                    raw, config.username.c_str(), user_length, config.password.c_str(),
                    static_cast<unsigned>(config.password.size()), nullptr);
            },
            deadline);
        if (!outcome || *outcome != 0) {
            return step_failed(session, "SSH 密码认证失败: ", outcome);
        }
    }
    if (libssh2_userauth_authenticated(raw) == 0) {
        return fail(AppError::ssh("SSH 认证未通过"));
    }
    return {};
}

} // namespace

SshSession::SshSession(int socket, LIBSSH2_SESSION* session, std::unique_ptr<Activity> activity,
                       const SessionLimits& limits)
    : socket_(socket), session_(session), activity_(std::move(activity)), limits_(limits) {}

// The source is left with -1 and null, so its destructor does nothing. Activity moves as a
// pointer: the object stays at the address libssh2 holds.
SshSession::SshSession(SshSession&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)), session_(std::exchange(other.session_, nullptr)),
      activity_(std::move(other.activity_)), limits_(other.limits_), greeted_(other.greeted_),
      keepalive_(other.keepalive_) {}

SshSession& SshSession::operator=(SshSession&& other) noexcept {
    if (this != &other) {
        // Comes before the members are replaced, since the goodbye still uses the old socket and
        // Activity.
        release();
        socket_ = std::exchange(other.socket_, -1);
        session_ = std::exchange(other.session_, nullptr);
        activity_ = std::move(other.activity_);
        limits_ = other.limits_;
        greeted_ = other.greeted_;
        keepalive_ = other.keepalive_;
    }
    return *this;
}

SshSession::~SshSession() {
    release();
}

void SshSession::release() {
    if (session_ != nullptr) {
        // Only after a handshake is there a peer that understands a disconnect message. It gets
        // one second at most, without keep-alives or silence checks, and its result is ignored
        // because the socket is closed in any case.
        if (greeted_) {
            const auto deadline = Clock::now() + std::chrono::seconds(1);
            keepalive_ = false;
            (void)retry(
                [this] {
                    return libssh2_session_disconnect_ex(session_, SSH_DISCONNECT_BY_APPLICATION,
                                                         "", "");
                },
                deadline);
        }
        // With the socket shut down, whatever freeing still tries to send or read fails at
        // once instead of waiting on a silent server, so the session is always freed.
        if (socket_ >= 0) {
            ::shutdown(socket_, SHUT_RDWR);
        }
        if (const int freed = libssh2_session_free(session_); freed != 0) {
            log()->warn("[SSH] 释放会话失败 (错误码 {})", freed);
        }
        session_ = nullptr;
    }
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

bool SshSession::connection_lost() const {
    // A moved-from session counts as lost. The flag outlasts later library errors, whereas the
    // code read below is just that of the latest one.
    if (session_ == nullptr || (activity_ && activity_->lost)) {
        return true;
    }
    switch (libssh2_session_last_errno(session_)) {
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
        return true;
    default:
        return false;
    }
}

std::string SshSession::last_error() const {
    char* message = nullptr;
    int length = 0;
    // The last argument 0 leaves the buffer with libssh2, so it is not freed here and is copied
    // before another call can change it. session_ must not be null.
    libssh2_session_last_error(session_, &message, &length, 0);
    if (message == nullptr || length <= 0) {
        return "未知错误";
    }
    return std::string(message, static_cast<size_t>(length));
}

// Success means only that the call is worth repeating, not that its data has arrived. The deadline
// comes first, then the closing flag, then silence, all before the poll.
VoidResult SshSession::wait(Clock::time_point deadline) {
    while (true) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return fail(AppError::ssh("等待服务器超时"));
        }
        if (has_ended(limits_)) {
            return fail(AppError::ssh(std::string(session_ended_text)));
        }
        if (keepalive_) {
            // Only time spent in this function is summed up, so a session left idle between
            // commands does not look silent. With a silence limit of 30 s and an interval of 10 s,
            // keep-alives start after 10 s unanswered and the connection is given up at 30 s.
            const auto silent = activity_->unanswered_wait;
            if (silent >= limits_.silence) {
                activity_->lost = true;
                return fail(AppError::ssh(
                    fmt::format("服务器 {} 秒没有任何响应", seconds_text(limits_.silence))));
            }
            // A keep-alive only into a writable socket: libssh2 keeps a partly sent one as
            // pending and would refuse every other packet after it.
            pollfd writable{socket_, POLLOUT, 0};
            // libssh2_keepalive_send sends only when its own interval has run out, so calling it
            // on each pass does not flood the server.
            if (silent >= limits_.keepalive_interval && ::poll(&writable, 1, 0) == 1 &&
                (writable.revents & POLLOUT) != 0) {
                int next = 0;
                (void)libssh2_keepalive_send(session_, &next);
            }
        }
        // The side on which the last call got stuck. A read can be stuck on sending, for example
        // during a key exchange, so the caller's intent is no guide.
        const int directions = libssh2_session_block_directions(session_);
        short events = 0;
        if ((directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0) {
            events |= POLLIN;
        }
        if ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0) {
            events |= POLLOUT;
        }
        // Nothing to wait for in particular: look again shortly.
        const int timeout =
            wait_slice(limits_, events == 0 ? std::min(milliseconds_until(deadline), 20)
                                            : milliseconds_until(deadline));
        pollfd ready{socket_, events == 0 ? short(POLLIN) : events, 0};
        const int count = ::poll(&ready, 1, timeout);
        activity_->unanswered_wait += Clock::now() - now;
        if (count < 0 && errno != EINTR) {
            return fail(AppError::ssh(system_error_text(errno)));
        }
        // Hang-ups and socket errors count as ready too, so that the repeated library call meets
        // them and reports the cause.
        if (count > 0 || events == 0) {
            return {};
        }
    }
}

// An error code of libssh2 comes back as a value; only a failed wait is an error, so callers test
// both. The call is made at least once, even past the deadline.
Result<int> SshSession::retry(const std::function<int()>& call, Clock::time_point deadline) {
    while (true) {
        const int result = call();
        if (result != LIBSSH2_ERROR_EAGAIN) {
            return result;
        }
        if (auto waited = wait(deadline); !waited) {
            return fail(waited.error());
        }
    }
}

Result<SshSession> SshSession::login(const SshConfig& config, KnownHosts& known_hosts,
                                     const SessionLimits& limits, LoginMode mode) {
    ensure_library();
    if (mode == LoginMode::Connect && config.host.empty()) {
        return fail(AppError::ssh("SSH 服务器地址未配置"));
    }
    const std::string address_text = fmt::format("{}:{}", config.host, config.port);
    auto address = parse_socket_address(address_text);
    if (!address) {
        return fail(address.error());
    }
    if (has_ended(limits)) {
        return fail(AppError::ssh(std::string(session_ended_text)));
    }
    auto socket = connect_tcp(*address, limits);
    if (!socket) {
        return fail(AppError::ssh(
            fmt::format("SSH 连接失败 {}: {}", address_text, socket.error().message())));
    }
    auto activity = std::make_unique<Activity>();
    LIBSSH2_SESSION* raw = new_noting_session(*activity);
    // No SshSession owns the socket yet, so it is closed by hand; once one is constructed, its
    // destructor cleans up on every early return.
    if (raw == nullptr) {
        ::close(*socket);
        return fail(AppError::ssh("创建 SSH 会话失败"));
    }
    SshSession session(*socket, raw, std::move(activity), limits);
    // Starts after the TCP connect, which has its own limit, and is shared by handshake and
    // authentication.
    const auto deadline = Clock::now() + limits.login;

    const int fd = *socket;
    auto handshake = session.retry([&] { return libssh2_session_handshake(raw, fd); }, deadline);
    if (!handshake || *handshake != 0) {
        return step_failed(session, "SSH 握手失败: ", handshake);
    }
    session.greeted_ = true;

    // The host key is checked before any credential leaves this machine.
    if (auto checked = check_host_key(raw, known_hosts, address->host, config.port, address_text);
        !checked) {
        return fail(checked.error());
    }
    if (auto authenticated = authenticate(session, config, mode, deadline); !authenticated) {
        return fail(authenticated.error());
    }
    // The 1 asks the server to answer each keep-alive, and that answer is what resets
    // unanswered_wait. Until keepalive_ is set, silence during login is bounded by the login
    // deadline alone.
    libssh2_keepalive_config(raw, 1, static_cast<unsigned>(limits.keepalive_interval.count()));
    session.keepalive_ = true;
    return session;
}
