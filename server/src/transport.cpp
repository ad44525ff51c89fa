#include "transport.h"

#include <openssl/err.h>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <deque>
#include <optional>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace presentia::server {

namespace {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

constexpr size_t kReadSize = 64 * 1024;
constexpr size_t kBodyChunk = 256 * 1024;
constexpr size_t kMaxChunkLine = 1024;
constexpr size_t kMaxHeaders = 100;
constexpr size_t kAnswerBuffer = 64 * 1024;

int msUntil(Deadline d)
{
    const auto left = std::chrono::duration_cast<Millis>(d - SteadyClock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, INT_MAX));
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

bool istartsWith(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Whether a comma-separated header value lists `token`.
bool listsToken(std::string_view value, std::string_view token)
{
    while (!value.empty()) {
        const auto comma = value.find(',');
        if (iequals(trim(value.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

bool isTokenChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F)
        return false;
    return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lowerAscii(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string decodePath(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
            out.push_back(char(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

const char *reasonPhrase(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// Where the head ends (just past its blank line), or npos. Lines may end in CRLF or LF.
size_t headEnd(std::string_view data, size_t &scanned)
{
    for (size_t i = scanned; i < data.size(); ++i) {
        if (data[i] != '\n')
            continue;
        if (i >= 1 && data[i - 1] == '\n')
            return i + 1;
        if (i >= 2 && data[i - 1] == '\r' && data[i - 2] == '\n')
            return i + 1;
    }
    scanned = data.size() > 2 ? data.size() - 2 : 0;
    return std::string_view::npos;
}

// Splits a head into lines without their line ends.
std::vector<std::string_view> headLines(std::string_view head)
{
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const auto lf = head.find('\n');
        auto line = head.substr(0, lf);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos)
            break;
        head.remove_prefix(lf + 1);
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// Held body bytes against the shared budget; given back when the request is done.
class Reservation {
public:
    Reservation(std::atomic<size_t> &pool, size_t limit) : pool_(pool), limit_(limit) {}
    ~Reservation() { pool_.fetch_sub(held_); }
    Reservation(const Reservation &) = delete;
    Reservation &operator=(const Reservation &) = delete;

    bool take(size_t n)
    {
        auto current = pool_.load();
        do {
            if (current + n > limit_)
                return false;
        } while (!pool_.compare_exchange_weak(current, current + n));
        held_ += n;
        return true;
    }

private:
    std::atomic<size_t> &pool_;
    size_t limit_;
    size_t held_ = 0;
};

struct Refusal {
    int status;
    std::string message;
};

} // namespace

const std::string *RequestHead::header(std::string_view name, bool *repeated) const
{
    const std::string *found = nullptr;
    if (repeated)
        *repeated = false;
    for (const auto &[key, value] : headers) {
        if (!iequals(key, name))
            continue;
        if (found) {
            if (repeated)
                *repeated = true;
            break;
        }
        found = &value;
    }
    return found;
}

class BoundedHttpsServer::Connection {
public:
    enum class Io { Ok, Closed, Timeout, Failed };

    Connection(int fd, SSL *ssl, std::string address, int port)
        : fd(fd), ssl(ssl), address(std::move(address)), port(port), acceptedAt(SteadyClock::now())
    {
    }
    // The socket itself is closed by the server, under its lock (see accepted()).
    ~Connection() { SSL_free(ssl); }

    Io handshake(Deadline d)
    {
        for (;;) {
            const int r = SSL_accept(ssl);
            if (r == 1)
                return Io::Ok;
            const auto io = retry(r, d);
            if (io != Io::Ok)
                return io;
        }
    }

    // Appends what arrives, at most `max` bytes, to `out`.
    Io readSome(std::string &out, size_t max, Deadline d)
    {
        max = std::min(max, sizeof scratch_);
        for (;;) {
            size_t got = 0;
            const int r = SSL_read_ex(ssl, scratch_, max, &got);
            if (r == 1) {
                out.append(scratch_, got);
                return Io::Ok;
            }
            const auto io = retry(r, d);
            if (io != Io::Ok)
                return io;
        }
    }

    bool writeAll(const char *p, size_t n, Millis timeout)
    {
        while (n > 0) {
            size_t sent = 0;
            const int r = SSL_write_ex(ssl, p, n, &sent);
            if (r == 1) {
                p += sent;
                n -= sent;
                continue;
            }
            if (retry(r, SteadyClock::now() + timeout) != Io::Ok) {
                broken = true;
                return false;
            }
        }
        return true;
    }

    // Says goodbye, then throws away what the client still sends for a moment, so that closing
    // with unread bytes does not reset the connection before the answer is read.
    void lingerClose(Millis linger)
    {
        const auto d = SteadyClock::now() + linger;
        char sink[16384];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const int wait = msUntil(d);
            if (wait == 0 || ::poll(&p, 1, wait) <= 0)
                break;
            const auto n = ::recv(fd, sink, sizeof sink, 0);
            if (n <= 0)
                break;
        }
    }

    const int fd;
    SSL *const ssl;
    const std::string address;
    const int port;
    const Deadline acceptedAt;
    std::string pending; // received, not yet taken by a request
    bool broken = false;
    std::string localAddress;
    int localPort = 0;

private:
    char scratch_[kReadSize];

    Io retry(int result, Deadline d)
    {
        const int e = SSL_get_error(ssl, result);
        short events = 0;
        if (e == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (e == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        ERR_clear_error();
        if (events == 0) {
            broken = true;
            return e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL ? Io::Closed : Io::Failed;
        }
        pollfd p{fd, events, 0};
        for (;;) {
            const int wait = msUntil(d);
            if (wait == 0)
                return Io::Timeout;
            const int r = ::poll(&p, 1, wait);
            if (r > 0)
                return Io::Ok;
            if (r == 0)
                return Io::Timeout;
            if (errno != EINTR) {
                broken = true;
                return Io::Failed;
            }
        }
    }
};

namespace {

// One vetted request as the library reads it: the rebuilt head, then the body. The answer goes
// out through the connection with its connection header set here, since the library decides
// keep-alive from the request alone.
class HandoverStream final : public httplib::Stream {
public:
    HandoverStream(BoundedHttpsServer::Connection &c, std::string head, std::deque<std::string> body,
                   bool clientCloses, Millis writeTimeout, Millis idleTimeout, const std::atomic<bool> &stopping)
        : c_(c), head_(std::move(head)), body_(std::move(body)), clientCloses_(clientCloses),
          writeTimeout_(writeTimeout), idleTimeout_(idleTimeout), stopping_(stopping)
    {
    }

    bool is_readable() const override { return true; }
    bool is_writable() const override { return !failed_; }

    ssize_t read(char *ptr, size_t size) override
    {
        if (headPos_ < head_.size()) {
            const auto n = std::min(size, head_.size() - headPos_);
            std::memcpy(ptr, head_.data() + headPos_, n);
            headPos_ += n;
            return ssize_t(n);
        }
        while (!body_.empty()) {
            const auto &front = body_.front();
            if (bodyPos_ < front.size()) {
                const auto n = std::min(size, front.size() - bodyPos_);
                std::memcpy(ptr, front.data() + bodyPos_, n);
                bodyPos_ += n;
                return ssize_t(n);
            }
            body_.pop_front();
            bodyPos_ = 0;
        }
        return 0;
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (failed_)
            return -1;
        if (!headDone_) {
            answerHead_.append(ptr, size);
            const auto end = answerHead_.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (answerHead_.size() > kAnswerBuffer)
                    failed_ = true;
                return failed_ ? -1 : ssize_t(size);
            }
            out_ = rewriteHead(std::string_view(answerHead_).substr(0, end + 2));
            out_.append(answerHead_, end + 4);
            answerHead_.clear();
            headDone_ = true;
        } else {
            out_.append(ptr, size);
        }
        if (out_.size() >= kAnswerBuffer && !flush())
            return -1;
        return ssize_t(size);
    }

    bool flush()
    {
        if (failed_)
            return false;
        if (!out_.empty() && !c_.writeAll(out_.data(), out_.size(), writeTimeout_))
            failed_ = true;
        out_.clear();
        return !failed_;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = c_.address;
        port = c_.port;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        if (!c_.localAddress.empty()) {
            ip = c_.localAddress;
            port = c_.localPort;
            return;
        }
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        ip.clear();
        port = 0;
        if (::getsockname(c_.fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0) {
            char host[NI_MAXHOST];
            char serv[NI_MAXSERV];
            if (::getnameinfo(reinterpret_cast<sockaddr *>(&sa), len, host, sizeof host, serv, sizeof serv,
                              NI_NUMERICHOST | NI_NUMERICSERV)
                == 0) {
                ip = host;
                port = std::atoi(serv);
                c_.localAddress = ip;
                c_.localPort = port;
            }
        }
    }
    socket_t socket() const override { return c_.fd; }

    bool answered() const { return headDone_; }
    bool failed() const { return failed_; }
    bool closeAfter() const { return closeAfter_; }
    int status() const { return status_; }

private:
    std::string rewriteHead(std::string_view head)
    {
        if (head.size() >= 12 && head.substr(0, 5) == "HTTP/")
            status_ = std::atoi(std::string(head.substr(9, 3)).c_str());
        // A refused request may have left anything behind; only answers that took the whole
        // request and were not refused keep the connection.
        closeAfter_ = clientCloses_ || stopping_.load() || status_ < 200 || (status_ >= 400 && status_ != 422);
        std::string out;
        out.reserve(head.size() + 64);
        for (const auto line : headLines(head)) {
            if (istartsWith(line, "Connection:") || istartsWith(line, "Keep-Alive:"))
                continue;
            out.append(line).append("\r\n");
        }
        if (closeAfter_)
            out += "Connection: close\r\n";
        else
            out += "Connection: keep-alive\r\nKeep-Alive: timeout="
                   + std::to_string(std::max<long long>(1, idleTimeout_.count() / 1000)) + "\r\n";
        out += "\r\n";
        return out;
    }

    BoundedHttpsServer::Connection &c_;
    std::string head_;
    size_t headPos_ = 0;
    std::deque<std::string> body_;
    size_t bodyPos_ = 0;
    bool clientCloses_;
    Millis writeTimeout_;
    Millis idleTimeout_;
    const std::atomic<bool> &stopping_;
    std::string answerHead_;
    std::string out_;
    bool headDone_ = false;
    bool failed_ = false;
    bool closeAfter_ = true;
    int status_ = 0;
};

std::optional<Refusal> parseHead(std::string_view text, const TransportLimits &limits, RequestHead &head)
{
    const auto lines = headLines(text);
    if (lines.empty())
        return Refusal{400, "The request is malformed."};
    const auto requestLine = lines.front();
    if (requestLine.size() > limits.maxRequestLine)
        return Refusal{414, "The request address is too long."};
    const auto sp1 = requestLine.find(' ');
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || sp1 == 0 || sp2 == sp1 + 1)
        return Refusal{400, "The request is malformed."};
    const auto method = requestLine.substr(0, sp1);
    const auto target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    const auto version = requestLine.substr(sp2 + 1);
    for (char c : method)
        if (!isTokenChar(c))
            return Refusal{400, "The request is malformed."};
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) == 0x7F)
            return Refusal{400, "The request is malformed."};
    if (target.front() != '/')
        return Refusal{400, "The request is malformed."};
    if (version == "HTTP/1.1")
        head.minorVersion = 1;
    else if (version == "HTTP/1.0")
        head.minorVersion = 0;
    else
        return Refusal{400, "The request is malformed."};
    head.method = std::string(method);
    head.target = std::string(target);
    head.path = decodePath(target.substr(0, target.find('?')));

    if (lines.size() - 1 > kMaxHeaders)
        return Refusal{431, "The request headers are too large."};
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto line = lines[i];
        // The library takes no longer line, so refuse it here as what it is.
        if (line.size() > limits.maxRequestLine)
            return Refusal{431, "The request headers are too large."};
        const auto colon = line.find(':');
        // No folded lines, no space before the colon, no control characters in values.
        if (colon == std::string_view::npos || colon == 0)
            return Refusal{400, "The request is malformed."};
        const auto name = line.substr(0, colon);
        for (char c : name)
            if (!isTokenChar(c))
                return Refusal{400, "The request is malformed."};
        const auto value = trim(line.substr(colon + 1));
        for (char c : value) {
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u == 0x7F)
                return Refusal{400, "The request is malformed."};
        }
        head.headers.emplace_back(std::string(name), std::string(value));
    }
    return std::nullopt;
}

// The boundary parameter of a multipart/form-data type, or empty.
std::string multipartBoundary(const std::string &type)
{
    if (!istartsWith(type, "multipart/form-data"))
        return {};
    std::string_view rest = type;
    for (;;) {
        const auto semi = rest.find(';');
        if (semi == std::string_view::npos)
            return {};
        rest.remove_prefix(semi + 1);
        const auto param = trim(rest.substr(0, rest.find(';')));
        if (istartsWith(param, "boundary=")) {
            auto value = param.substr(9);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
    }
}

// A form with no fields is only its closing delimiter, which the library's parser refuses.
bool isEmptyMultipart(const std::deque<std::string> &body, size_t size, const std::string &boundary)
{
    if (size > boundary.size() + 16)
        return false;
    std::string all;
    for (const auto &chunk : body)
        all += chunk;
    std::string_view s = all;
    if (s.substr(0, 2) == "\r\n")
        s.remove_prefix(2);
    const std::string closing = "--" + boundary + "--";
    if (s.substr(0, closing.size()) != closing)
        return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
    s.remove_prefix(closing.size());
    return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

} // namespace

BoundedHttpsServer::BoundedHttpsServer(const std::filesystem::path &certFile, const std::filesystem::path &keyFile,
                                       TransportLimits limits)
    : limits_(limits), workers_(std::ptrdiff_t(std::max<size_t>(1, limits.workers)))
{
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_)
        throw std::runtime_error("cannot set up TLS");
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx_, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_check_private_key(ctx_) != 1) {
        ERR_clear_error();
        SSL_CTX_free(ctx_);
        throw std::runtime_error("the TLS certificate or key cannot be used: " + certFile.string());
    }
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        SSL_CTX_free(ctx_);
        throw std::runtime_error("cannot set up the listener");
    }
}

BoundedHttpsServer::~BoundedHttpsServer()
{
    halt();
    {
        std::unique_lock lock(mutex_);
        allClosed_.wait(lock, [this] { return open_.empty(); });
    }
    if (listenFd_ >= 0)
        ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    SSL_CTX_free(ctx_);
}

int BoundedHttpsServer::listenOn(const std::string &host, int port)
{
    // A client that goes away mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const auto service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        throw std::runtime_error("cannot listen on " + host);
    int fd = -1;
    for (auto *a = found; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1024) == 0)
            break;
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    int bound = port;
    if (sa.ss_family == AF_INET)
        bound = ntohs(reinterpret_cast<sockaddr_in *>(&sa)->sin_port);
    else if (sa.ss_family == AF_INET6)
        bound = ntohs(reinterpret_cast<sockaddr_in6 *>(&sa)->sin6_port);
    listenFd_ = fd;
    localPort_ = bound;
    return bound;
}

void BoundedHttpsServer::serve()
{
    if (listenFd_ < 0)
        throw std::runtime_error("the service is not listening");
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    while (!stopping_) {
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        for (;;) {
            sockaddr_storage sa{};
            socklen_t len = sizeof sa;
            const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr *>(&sa), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE)
                    std::this_thread::sleep_for(Millis{10});
                break;
            }
            char host[NI_MAXHOST] = "";
            char serv[NI_MAXSERV] = "0";
            ::getnameinfo(reinterpret_cast<sockaddr *>(&sa), len, host, sizeof host, serv, sizeof serv,
                          NI_NUMERICHOST | NI_NUMERICSERV);
            accepted(fd, host, std::atoi(serv));
        }
    }
    std::unique_lock lock(mutex_);
    for (int fd : open_)
        ::shutdown(fd, SHUT_RDWR);
    allClosed_.wait(lock, [this] { return open_.empty(); });
}

void BoundedHttpsServer::halt()
{
    if (stopping_.exchange(true))
        return;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(wakePipe_[1], &byte, 1);
    std::lock_guard lock(mutex_);
    for (int fd : open_)
        ::shutdown(fd, SHUT_RDWR);
}

size_t BoundedHttpsServer::openConnections() const
{
    std::lock_guard lock(mutex_);
    return open_.size();
}

void BoundedHttpsServer::accepted(int fd, std::string address, int port)
{
    {
        std::lock_guard lock(mutex_);
        auto &fromThere = perAddress_[address];
        // Beyond the caps the connection is closed at once: before the handshake there is no way
        // to answer, and answering would cost what the caps are there to save.
        if (stopping_ || open_.size() >= limits_.maxConnections || fromThere >= limits_.maxConnectionsPerAddress) {
            if (fromThere == 0)
                perAddress_.erase(address);
            ::close(fd);
            return;
        }
        ++fromThere;
        open_.insert(fd);
    }
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    SSL *ssl = SSL_new(ctx_);
    // Closed only here, under the lock: once closed its number can come back from accept4 at
    // once, and must not find this connection still listed (nor be shut down by halt()).
    auto finish = [this, fd, address] {
        std::lock_guard lock(mutex_);
        ::close(fd);
        open_.erase(fd);
        if (--perAddress_[address] == 0)
            perAddress_.erase(address);
        allClosed_.notify_all();
    };
    if (!ssl) {
        finish();
        return;
    }
    SSL_set_fd(ssl, fd);
    try {
        std::thread([this, fd, ssl, address, port, finish] {
            {
                Connection c(fd, ssl, address, port);
                runConnection(c);
            }
            finish();
        }).detach();
    } catch (const std::system_error &) {
        SSL_free(ssl);
        finish();
    }
}

void BoundedHttpsServer::runConnection(Connection &c)
{
    if (c.handshake(c.acceptedAt + limits_.headTimeout) != Connection::Io::Ok)
        return;
    bool first = true;
    while (!stopping_ && serveRequest(c, first))
        first = false;
}

void BoundedHttpsServer::refuse(Connection &c, const RequestHead *head, int status, const std::string &message)
{
    const auto body = refusalBody_ ? refusalBody_(status, message) : "{\"msg\":\"" + message + "\"}";
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status)
                         + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
                         + "\r\nConnection: close\r\n\r\n" + body;
    if (refusalLog_)
        refusalLog_(head && !head->method.empty() ? head->method : "-", head && !head->path.empty() ? head->path : "-",
                    status);
    if (c.writeAll(answer.data(), answer.size(), limits_.writeTimeout))
        c.lingerClose(limits_.lingerTimeout);
}

bool BoundedHttpsServer::serveRequest(Connection &c, bool first)
{
    using Io = Connection::Io;
    Deadline headDeadline = c.acceptedAt + limits_.headTimeout;
    if (!first) {
        if (c.pending.empty() && c.readSome(c.pending, kReadSize, SteadyClock::now() + limits_.idleTimeout) != Io::Ok)
            return false;
        headDeadline = SteadyClock::now() + limits_.headTimeout;
    }

    // The head: within its size and its deadline.
    size_t scanned = 0;
    size_t end = std::string::npos;
    for (;;) {
        // Empty lines before a request are allowed and ignored.
        const auto start = c.pending.find_first_not_of("\r\n");
        c.pending.erase(0, start == std::string::npos ? c.pending.size() : start);
        if (start != 0)
            scanned = 0;
        end = headEnd(c.pending, scanned);
        if (end != std::string::npos)
            break;
        if (c.pending.size() > limits_.maxHeadBytes) {
            const bool longLine = c.pending.find('\n') == std::string::npos && c.pending.size() > limits_.maxRequestLine;
            refuse(c, nullptr, longLine ? 414 : 431,
                   longLine ? "The request address is too long." : "The request headers are too large.");
            return false;
        }
        const auto io = c.readSome(c.pending, std::max<size_t>(1, limits_.maxHeadBytes + 1 - c.pending.size()),
                                   headDeadline);
        if (io == Io::Timeout) {
            if (!c.pending.empty())
                refuse(c, nullptr, 408, "The request took too long to arrive.");
            return false;
        }
        if (io != Io::Ok)
            return false;
    }
    if (end > limits_.maxHeadBytes + 2) {
        refuse(c, nullptr, 431, "The request headers are too large.");
        return false;
    }

    RequestHead head;
    if (const auto bad = parseHead(std::string_view(c.pending).substr(0, end), limits_, head)) {
        refuse(c, head.method.empty() ? nullptr : &head, bad->status, bad->message);
        return false;
    }
    c.pending.erase(0, end);

    // Framing: one length, or chunked; nothing compressed.
    bool repeatedLength = false;
    bool repeatedCoding = false;
    const auto *length = head.header("Content-Length", &repeatedLength);
    const auto *coding = head.header("Transfer-Encoding", &repeatedCoding);
    const auto *encoding = head.header("Content-Encoding");
    if (coding && (repeatedCoding || !iequals(*coding, "chunked"))) {
        refuse(c, &head, 501, "This transfer coding is not supported.");
        return false;
    }
    if (coding && length) {
        refuse(c, &head, 400, "The request is malformed.");
        return false;
    }
    size_t declared = 0;
    if (length) {
        const bool digits = !length->empty() && length->size() <= 18
                            && length->find_first_not_of("0123456789") == std::string::npos;
        if (repeatedLength || !digits) {
            refuse(c, &head, 400, "The request is malformed.");
            return false;
        }
        declared = std::stoull(*length);
    }
    if (encoding && !iequals(*encoding, "identity")) {
        refuse(c, &head, 415, "The request body must not be compressed.");
        return false;
    }
    const bool chunked = coding != nullptr;

    // The route decides, the token included, before any body is read.
    Admission admission{0, 0};
    if (gate_)
        admission = gate_(head);
    if (admission.status != 0) {
        refuse(c, &head, admission.status, {});
        return false;
    }
    if (declared > admission.maxBody) {
        refuse(c, &head, 413, "The request is too large.");
        return false;
    }
    if (const auto *expect = head.header("Expect"); expect && iequals(*expect, "100-continue")
                                                    && (chunked || declared > 0) && head.minorVersion == 1) {
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!c.writeAll(kContinue.data(), kContinue.size(), limits_.writeTimeout))
            return false;
    }

    // The body: at most the route's limit, at no less than the minimum rate, within the budget.
    Reservation reservation(buffered_, limits_.maxBufferedBodyBytes);
    std::deque<std::string> body;
    size_t received = 0;
    const auto bodyStart = SteadyClock::now();
    auto bodyDeadline = [&] {
        return bodyStart + limits_.bodyGrace
               + Millis{static_cast<long long>(received * 1000 / std::max<size_t>(1, limits_.minBodyRate))};
    };
    auto keep = [&](std::string_view bytes) {
        if (!reservation.take(bytes.size()))
            return false;
        if (body.empty() || body.back().size() + bytes.size() > kBodyChunk) {
            body.emplace_back();
            body.back().reserve(std::min(kBodyChunk, std::max(bytes.size(), size_t(16 * 1024))));
        }
        body.back().append(bytes);
        received += bytes.size();
        return true;
    };
    // Reads more into `pending`; false after answering or when the connection is gone.
    auto more = [&](size_t max) {
        const auto io = c.readSome(c.pending, max, bodyDeadline());
        if (io == Io::Timeout)
            refuse(c, &head, 408, "The request took too long to arrive.");
        return io == Io::Ok;
    };
    auto busy = [&] { refuse(c, &head, 503, "The service is busy. Please try again shortly."); };

    if (!chunked) {
        while (received < declared) {
            if (c.pending.empty() && !more(std::min(kReadSize, declared - received)))
                return false;
            const auto n = std::min(c.pending.size(), declared - received);
            if (!keep(std::string_view(c.pending).substr(0, n))) {
                busy();
                return false;
            }
            c.pending.erase(0, n);
        }
    } else {
        for (;;) {
            size_t lf;
            while ((lf = c.pending.find('\n')) == std::string::npos) {
                if (c.pending.size() > kMaxChunkLine) {
                    refuse(c, &head, 400, "The request is malformed.");
                    return false;
                }
                if (!more(kReadSize))
                    return false;
            }
            std::string_view line(c.pending.data(), lf);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            line = trim(line.substr(0, line.find(';')));
            size_t size = 0;
            bool valid = !line.empty() && line.size() <= 15;
            for (char ch : line)
                valid = valid && hexDigit(ch) >= 0;
            if (valid)
                for (char ch : line)
                    size = size * 16 + size_t(hexDigit(ch));
            if (!valid) {
                refuse(c, &head, 400, "The request is malformed.");
                return false;
            }
            c.pending.erase(0, lf + 1);
            if (size == 0)
                break;
            if (received + size > admission.maxBody) {
                refuse(c, &head, 413, "The request is too large.");
                return false;
            }
            size_t left = size;
            while (left > 0) {
                if (c.pending.empty() && !more(std::min(kReadSize, left + 2)))
                    return false;
                const auto n = std::min(c.pending.size(), left);
                if (!keep(std::string_view(c.pending).substr(0, n))) {
                    busy();
                    return false;
                }
                c.pending.erase(0, n);
                left -= n;
            }
            while (c.pending.size() < 2 && c.pending.find('\n') == std::string::npos)
                if (!more(kReadSize))
                    return false;
            if (c.pending.compare(0, 2, "\r\n") == 0)
                c.pending.erase(0, 2);
            else if (!c.pending.empty() && c.pending[0] == '\n')
                c.pending.erase(0, 1);
            else {
                refuse(c, &head, 400, "The request is malformed.");
                return false;
            }
        }
        // Trailers are read and dropped, within the head's size.
        size_t trailerBytes = 0;
        for (;;) {
            size_t lf;
            while ((lf = c.pending.find('\n')) == std::string::npos) {
                if (c.pending.size() + trailerBytes > limits_.maxHeadBytes) {
                    refuse(c, &head, 431, "The request headers are too large.");
                    return false;
                }
                if (!more(kReadSize))
                    return false;
            }
            const bool blank = lf == 0 || (lf == 1 && c.pending[0] == '\r');
            trailerBytes += lf + 1;
            c.pending.erase(0, lf + 1);
            if (blank)
                break;
            if (trailerBytes > limits_.maxHeadBytes) {
                refuse(c, &head, 431, "The request headers are too large.");
                return false;
            }
        }
    }

    // The head as the library will read it: framed by its length, nothing left to negotiate.
    const auto *type = head.header("Content-Type");
    bool dropType = false;
    if (type) {
        const auto boundary = multipartBoundary(*type);
        if (!boundary.empty() && isEmptyMultipart(body, received, boundary)) {
            body.clear();
            received = 0;
            dropType = true;
        } else if (boundary.empty() && istartsWith(*type, "multipart/form-data") && received == 0) {
            dropType = true;
        }
    }
    std::string rebuilt = head.method + " " + head.target + (head.minorVersion == 0 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    bool clientCloses = head.minorVersion == 0;
    for (const auto &[name, value] : head.headers) {
        if (iequals(name, "Connection")) {
            if (listsToken(value, "close"))
                clientCloses = true;
            else if (listsToken(value, "keep-alive"))
                clientCloses = false;
            continue;
        }
        if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") || iequals(name, "Expect")
            || iequals(name, "Keep-Alive") || iequals(name, "Content-Encoding") || iequals(name, "Trailer")
            || (dropType && iequals(name, "Content-Type")))
            continue;
        rebuilt.append(name).append(": ").append(value).append("\r\n");
    }
    rebuilt += "Content-Length: " + std::to_string(received) + "\r\n\r\n";

    HandoverStream stream(c, std::move(rebuilt), std::move(body), clientCloses, limits_.writeTimeout,
                          limits_.idleTimeout, stopping_);
    while (!workers_.try_acquire_for(Millis{100}))
        if (stopping_)
            return false;
    {
        struct Slot {
            std::counting_semaphore<> &workers;
            ~Slot() { workers.release(); }
        } slot{workers_};
        bool closed = false;
        process_request(stream, clientCloses, closed, nullptr);
    }
    if (!stream.answered()) {
        refuse(c, &head, 400, "The request is malformed.");
        return false;
    }
    if (!stream.flush())
        return false;
    if (stream.closeAfter()) {
        c.lingerClose(limits_.lingerTimeout);
        return false;
    }
    return true;
}

} // namespace presentia::server
