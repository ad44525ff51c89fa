#include "http_front.h"

#include "log.h"
#include "tls.h"

#include <boost/asio/append.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace presentia::server {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;
using Parser = http::request_parser<http::string_body>;
using Response = http::response<http::string_body>;

constexpr size_t kMaxHeaders = 100;
// What a connection may hold unparsed beyond a whole head: a chunk-size line, a trailer and
// early body bytes must fit in it too, or the request is refused.
constexpr size_t kFramingMargin = 16 * 1024;

size_t bufferLimit(const TransportLimits &limits) { return limits.maxHeadBytes + kFramingMargin; }

// A line of the head that starts with a blank: an obsolete folded line, or blanks before the
// first header. Either can make a proxy and this service read different headers.
bool hasIndentedLine(std::string_view head)
{
    for (auto i = head.find('\n'); i != std::string_view::npos && i + 1 < head.size(); i = head.find('\n', i + 1))
        if (head[i + 1] == ' ' || head[i + 1] == '\t')
            return true;
    return false;
}

struct Refusal {
    int status;
    std::string message;
};

bool isParseError(const beast::error_code &ec)
{
    return ec.category() == http::make_error_code(http::error::bad_method).category()
           && ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// Checks the head the parser read and copies it into `out`; `indented`: the head's bytes had an
// indented line.
std::optional<Refusal> checkHead(const Parser &parser, bool indented, const TransportLimits &limits, Request &out)
{
    const auto &m = parser.get();
    const auto target = m.target();
    if (target.size() > limits.maxRequestLine)
        return Refusal{414, statusMessage(414)};
    if ((m.version() != 10 && m.version() != 11) || target.empty() || target.front() != '/')
        return Refusal{400, statusMessage(400)};
    out.method = std::string(m.method_string());
    out.target = std::string(target);
    out.minorVersion = m.version() % 10;
    out.path = decodePath(std::string_view(target.data(), target.size()).substr(0, target.find('?')));
    size_t count = 0;
    for (const auto &f : m) {
        if (++count > kMaxHeaders)
            return Refusal{431, statusMessage(431)};
        // No single line longer than a request line is needed.
        if (f.name_string().size() + f.value().size() + 2 > limits.maxRequestLine)
            return Refusal{431, statusMessage(431)};
        out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    if (indented)
        return Refusal{400, statusMessage(400)};
    bool repeated = false;
    // HTTP/1.1 needs exactly one Host; an HTTP/1.0 message has no chunked framing to offer.
    if (const auto *host = out.header("Host", &repeated); repeated || (!host && out.minorVersion == 1))
        return Refusal{400, statusMessage(400)};
    const auto *coding = out.header("Transfer-Encoding", &repeated);
    if (coding && out.minorVersion == 0)
        return Refusal{400, statusMessage(400)};
    if (coding && (repeated || !iequals(*coding, "chunked")))
        return Refusal{501, statusMessage(501)};
    if (const auto *encoding = out.header("Content-Encoding"); encoding && !iequals(*encoding, "identity"))
        return Refusal{415, "The request body must not be compressed."};
    return std::nullopt;
}

// A parse failure of the head as the client should hear it.
Refusal headFailure(const beast::error_code &ec, std::string_view received, bool lineParsed,
                    const TransportLimits &limits)
{
    if (ec == http::error::header_limit) {
        const bool longLine = !lineParsed && received.find('\n') == std::string_view::npos
                              && received.size() > limits.maxRequestLine;
        return longLine ? Refusal{414, statusMessage(414)} : Refusal{431, statusMessage(431)};
    }
    if (ec == http::error::bad_transfer_encoding || ec == http::error::bad_content_length)
        return Refusal{400, statusMessage(400)};
    return Refusal{400, statusMessage(400)};
}

// A refused or failed answer keeps nothing: whatever was left of the request may be anything.
bool closesAfter(int status) { return status < 200 || (status >= 400 && status != 422); }

std::string keepAliveValue(const TransportLimits &limits)
{
    return "timeout=" + std::to_string(std::max<long long>(1, limits.idleTimeout.count() / 1000));
}

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

std::shared_ptr<Response> makeResponse(int status, std::string contentType, std::string body, bool close,
                                       const TransportLimits &limits, const HeaderLines &extra = {},
                                       const HeaderLines &common = {})
{
    auto res = std::make_shared<Response>(http::int_to_status(unsigned(status)), 11);
    if (res->result_int() != unsigned(status))
        res->result(unsigned(status));
    res->set(http::field::content_type, contentType);
    if (close) {
        res->set(http::field::connection, "close");
    } else {
        res->set(http::field::connection, "keep-alive");
        res->set("Keep-Alive", keepAliveValue(limits));
    }
    for (const auto &[name, value] : common)
        res->insert(name, value);
    for (const auto &[name, value] : extra)
        res->insert(name, value);
    res->body() = std::move(body);
    res->prepare_payload();
    return res;
}

std::string fileHead(const Answer &a, std::uint64_t length, bool close, const TransportLimits &limits,
                     const HeaderLines &common = {})
{
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + a.contentType
                       + "\r\nContent-Length: " + std::to_string(length) + "\r\n";
    for (const auto *lines : {&common, &a.headers})
        for (const auto &[name, value] : *lines)
            head += name + ": " + value + "\r\n";
    head += close ? "Connection: close\r\n"
                  : "Connection: keep-alive\r\nKeep-Alive: " + keepAliveValue(limits) + "\r\n";
    return head + "\r\n";
}

// TLS with no buffers of its own while idle: OpenSSL reads the non-blocking socket itself, and
// what it writes goes through a memory BIO that exists, empty, between writes. Asio's TLS stream
// keeps two record buffers and a BIO pair per connection above OpenSSL's own, which an idle
// kept-alive connection never needs.
// Readiness comes from a one-byte peek, not from async_wait: Asio's reactor is edge-triggered
// and a wait started after bytes arrived (seen by another network thread) would not see them,
// where a peek tries the socket first.
// Satisfies Beast's AsyncReadStream and AsyncWriteStream; one operation at a time, on the
// socket's executor.
class TlsSocket {
public:
    using executor_type = tcp::socket::executor_type;

    TlsSocket(tcp::socket socket, SSL_CTX *context) : socket_(std::move(socket)), ssl_(SSL_new(context))
    {
        beast::error_code ec;
        socket_.non_blocking(true, ec);
        BIO *in = ssl_ && !ec ? BIO_new_socket(int(socket_.native_handle()), BIO_NOCLOSE) : nullptr;
        BIO *out = in ? BIO_new(BIO_s_mem()) : nullptr;
        if (!in || !out) {
            BIO_free(in);
            ssl_.reset();
            ERR_clear_error();
            return;
        }
        SSL_set_bio(ssl_.get(), in, out);
        SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_RELEASE_BUFFERS);
        // Whatever the socket holds in one read, not a record header and its body in two.
        SSL_set_read_ahead(ssl_.get(), 1);
        SSL_set_accept_state(ssl_.get());
    }
    TlsSocket(const TlsSocket &) = delete;
    TlsSocket &operator=(const TlsSocket &) = delete;

    // False when OpenSSL could not take the connection.
    bool usable() const { return ssl_ != nullptr; }
    executor_type get_executor() { return socket_.get_executor(); }
    tcp::socket &next_layer() { return socket_; }
    SSL *native_handle() { return ssl_.get(); }

    template<class Token>
    auto async_handshake(Token &&token)
    {
        return run(
            [](SSL *ssl, size_t &n) {
                n = 0;
                return SSL_do_handshake(ssl);
            },
            std::forward<Token>(token));
    }

    template<class Buffers, class Token>
    auto async_read_some(const Buffers &buffers, Token &&token)
    {
        asio::mutable_buffer into;
        for (auto i = asio::buffer_sequence_begin(buffers); i != asio::buffer_sequence_end(buffers); ++i)
            if (asio::mutable_buffer b(*i); b.size() > 0) {
                into = b;
                break;
            }
        return run(
            [into](SSL *ssl, size_t &n) {
                n = 0;
                return into.size() == 0 ? 1 : SSL_read_ex(ssl, into.data(), into.size(), &n);
            },
            std::forward<Token>(token));
    }

    template<class Buffers, class Token>
    auto async_write_some(const Buffers &buffers, Token &&token)
    {
        return run(
            [buffers](SSL *ssl, size_t &n) {
                n = 0;
                // At most a record at a time: its ciphertext is all that is held while it goes out.
                // Small pieces (a head's lines, a short body) are gathered into that one record.
                thread_local std::array<char, kRecordBytes> gathered;
                asio::const_buffer first;
                bool more = false;
                for (auto i = asio::buffer_sequence_begin(buffers); i != asio::buffer_sequence_end(buffers); ++i) {
                    const asio::const_buffer b(*i);
                    if (b.size() == 0)
                        continue;
                    if (first.size() > 0) {
                        more = true;
                        break;
                    }
                    first = b;
                }
                if (first.size() == 0)
                    return 1;
                if (!more || first.size() >= kRecordBytes)
                    return SSL_write_ex(ssl, first.data(), std::min(first.size(), kRecordBytes), &n);
                size_t total = 0;
                for (auto i = asio::buffer_sequence_begin(buffers);
                     i != asio::buffer_sequence_end(buffers) && total < kRecordBytes; ++i)
                    total += asio::buffer_copy(asio::buffer(gathered.data() + total, kRecordBytes - total),
                                               asio::const_buffer(*i));
                return SSL_write_ex(ssl, gathered.data(), total, &n);
            },
            std::forward<Token>(token));
    }

    // Completes when a read would make progress: bytes on the socket or already decrypted.
    // Waits with no buffer of its own, as an idle connection does.
    template<class Token>
    auto async_wait_readable(Token &&token)
    {
        if (ssl_ && SSL_has_pending(ssl_.get()) == 1)
            return asio::post(socket_.get_executor(), asio::append(std::forward<Token>(token), beast::error_code{}));
        return socket_.async_receive(asio::buffer(&peek_, 1), tcp::socket::message_peek,
                                     [token = std::forward<Token>(token)](beast::error_code ec, size_t) mutable {
                                         // The end, too, is for the read to find.
                                         if (ec == asio::error::eof)
                                             ec = {};
                                         std::move(token)(ec);
                                     });
    }

    // Says goodbye (close_notify) when that can go at once, without waiting; a connection that
    // failed, never finished its handshake or is in the middle of sending gets none.
    void sendCloseNotify()
    {
        if (!ssl_ || failed_ || goodbye_ || sending_ || !socket_.is_open() || SSL_is_init_finished(ssl_.get()) != 1)
            return;
        goodbye_ = true;
        SSL_shutdown(ssl_.get());
        ERR_clear_error();
        if (const auto out = takeOutput()) {
            char *data = nullptr;
            const long length = BIO_get_mem_data(out.get(), &data);
            if (length > 0) {
                [[maybe_unused]] const auto sent = ::send(int(socket_.native_handle()), data, size_t(length),
                                                          MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
    }

    void close()
    {
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

private:
    static constexpr size_t kRecordBytes = 16 * 1024;
    struct Free {
        void operator()(SSL *ssl) const { SSL_free(ssl); }
        void operator()(BIO *bio) const { BIO_free(bio); }
    };
    using Output = std::unique_ptr<BIO, Free>;

    // What OpenSSL has written so far, handed over whole; a fresh, empty BIO takes its place.
    Output takeOutput()
    {
        BIO *out = SSL_get_wbio(ssl_.get());
        if (!out || BIO_ctrl_pending(out) == 0)
            return nullptr;
        BIO *fresh = BIO_new(BIO_s_mem());
        if (!fresh || BIO_up_ref(out) != 1) {
            BIO_free(fresh);
            return nullptr;
        }
        SSL_set0_wbio(ssl_.get(), fresh);
        return Output(out);
    }

    // One OpenSSL call, its output sent, repeated whenever the socket has more for it.
    template<class Attempt>
    struct Op {
        Op(TlsSocket &socket, Attempt call) : tls(socket), attempt(std::move(call)) {}

        TlsSocket &tls;
        Attempt attempt;
        enum class Stage { call, send, wait } stage = Stage::call;
        bool waited = false;
        bool done = false;
        beast::error_code result{};
        size_t transferred = 0;
        int error = SSL_ERROR_NONE; // of the last call, acted on once its output is out
        Output out;

        template<class Self>
        void operator()(Self &self, beast::error_code ec = {}, size_t = 0)
        {
            if (done)
                return self.complete(result, transferred);
            if (stage == Stage::send) {
                out.reset();
                tls.sending_ = false;
                // Part of a record may have gone: nothing more may follow it, a goodbye neither.
                if (ec) {
                    tls.failed_ = true;
                    return finish(self, ec, 0);
                }
                return act(self);
            }
            // The end, too, is for OpenSSL to find.
            if (stage == Stage::wait && ec == asio::error::eof)
                ec = {};
            stage = Stage::call;
            // A descriptor once closed may already belong to another connection: never touch it.
            if (!ec && (!tls.socket_.is_open() || !tls.ssl_))
                ec = asio::error::bad_descriptor;
            if (ec)
                return finish(self, ec, 0);
            ERR_clear_error();
            errno = 0;
            size_t n = 0;
            const int r = attempt(tls.ssl_.get(), n);
            const int systemError = errno;
            error = r == 1 ? SSL_ERROR_NONE : SSL_get_error(tls.ssl_.get(), r);
            transferred = n;
            if (error != SSL_ERROR_NONE && error != SSL_ERROR_WANT_READ)
                result = tls.failure(error, systemError);
            // Whatever the call wrote (records, a handshake flight, an alert) goes out first.
            if ((out = tls.takeOutput())) {
                char *data = nullptr;
                const long length = BIO_get_mem_data(out.get(), &data);
                stage = Stage::send;
                waited = true;
                tls.sending_ = true;
                return asio::async_write(tls.socket_, asio::buffer(data, size_t(std::max(0L, length))),
                                         std::move(self));
            }
            act(self);
        }

        template<class Self>
        void act(Self &self)
        {
            if (error == SSL_ERROR_NONE)
                return finish(self, {}, transferred);
            if (error != SSL_ERROR_WANT_READ)
                return finish(self, result, 0);
            stage = Stage::wait;
            waited = true;
            tls.socket_.async_receive(asio::buffer(&tls.peek_, 1), tcp::socket::message_peek, std::move(self));
        }

        // Never from within the initiating call: the caller's handler runs after it returns.
        template<class Self>
        void finish(Self &self, beast::error_code ec, size_t n)
        {
            if (waited)
                return self.complete(ec, n);
            done = true;
            result = ec;
            transferred = n;
            asio::post(tls.socket_.get_executor(), std::move(self));
        }
    };

    template<class Attempt, class Token>
    auto run(Attempt attempt, Token &&token)
    {
        return asio::async_compose<Token, void(beast::error_code, size_t)>(Op<Attempt>(*this, std::move(attempt)),
                                                                           token, socket_);
    }

    beast::error_code failure(int error, int systemError)
    {
        failed_ = true;
        const auto code = ERR_peek_last_error();
        ERR_clear_error();
        if (error == SSL_ERROR_ZERO_RETURN) {
            failed_ = false; // the peer said goodbye
            return asio::error::eof;
        }
        if (error == SSL_ERROR_SYSCALL && code == 0)
            return systemError != 0 ? beast::error_code(systemError, asio::error::get_system_category())
                                    : beast::error_code(ssl::error::stream_truncated);
        if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return ssl::error::stream_truncated;
        return beast::error_code(int(code ? code : 1), asio::error::get_ssl_category());
    }

    tcp::socket socket_;
    std::unique_ptr<SSL, Free> ssl_;
    char peek_ = 0;
    bool failed_ = false;
    bool goodbye_ = false;
    bool sending_ = false;
};

// Lets as many sockets be open as the system allows this process.
void raiseOpenFileLimit()
{
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}

} // namespace

struct HttpsFront::Impl : std::enable_shared_from_this<HttpsFront::Impl> {
    Impl(TransportLimits l, const Router &r)
        : limits(l), router(r), ioc(1), ssl(ssl::context::tls_server), acceptor(ioc), work(asio::make_work_guard(ioc)),
          pool(std::max<size_t>(1, l.workers)),
          uploadPool(l.uploadWorkers ? l.uploadWorkers : std::max<size_t>(1, l.workers / 4))
    {
        for (size_t i = 1; i < std::max<size_t>(1, l.ioThreads); ++i) {
            more.push_back(std::make_unique<asio::io_context>(1));
            moreWork.push_back(asio::make_work_guard(*more.back()));
        }
    }

    // Connections are dealt round the network threads' contexts as they are accepted: one
    // context per thread keeps a connection's work on one thread, instead of handing it between
    // threads that share a context (two futex wake-ups a post, measured).
    asio::io_context &nextContext()
    {
        const size_t i = dealt++ % (more.size() + 1);
        return i == 0 ? ioc : *more[i - 1];
    }

    class Connection;

    TransportLimits limits;
    const Router &router;
    asio::io_context ioc; // the acceptor's, and the first network thread's
    std::vector<std::unique_ptr<asio::io_context>> more;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> moreWork;
    size_t dealt = 0; // touched only by the accept loop
    ssl::context ssl;
    tcp::acceptor acceptor;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    asio::thread_pool pool;
    asio::thread_pool uploadPool;
    RequestLog log;
    std::shared_ptr<CertificateSource> certificate;
    // Sent with every answer, refusals included.
    HeaderLines commonHeaders;

    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::unordered_map<Connection *, std::weak_ptr<Connection>> open;
    // What one address costs now; an entry goes once it costs nothing and its budget is whole.
    struct AddressLoad {
        size_t unsigned_ = 0;   // open and no token shown yet
        size_t handshaking = 0; // of which still in their TLS handshake
        double allowance = 0;   // new connections it may open now, refilled by the second
        Deadline refilled{};
    };
    std::unordered_map<std::string, AddressLoad> perAddress;
    Deadline swept{};
    std::map<std::int64_t, size_t> perEmployee;
    // Employees with an upload in flight: one each, so a few slow ones cannot hold every slot.
    std::set<std::int64_t> uploading;
    size_t uploadBytes = 0;
    std::atomic<size_t> downloads{0};
    std::atomic<std::uint64_t> handshakes{0}, resumed{0}, requests{0};

    void accept();
    void accepted(tcp::socket socket);
    void closed(Connection *c, const std::string &address, bool handshaking, bool signedIn);
    void handshakeEnded(const std::string &address);
    void signedIn(const std::string &address);

    // Under the lock.
    double burst() const { return double(std::max<size_t>(1, limits.handshakesPerSecondPerAddress)); }
    void refill(AddressLoad &load, Deadline now) const
    {
        const std::chrono::duration<double> since = now - load.refilled;
        load.allowance = std::min(burst(), load.allowance + since.count() * burst());
        load.refilled = now;
    }
    bool idle(AddressLoad &load, Deadline now) const
    {
        refill(load, now);
        return load.unsigned_ == 0 && load.allowance >= burst();
    }
    // At most once a second: the addresses that cost nothing any more.
    void sweep(Deadline now)
    {
        if (now - swept < std::chrono::seconds(1))
            return;
        swept = now;
        for (auto i = perAddress.begin(); i != perAddress.end();)
            i = idle(i->second, now) ? perAddress.erase(i) : std::next(i);
    }

    // Upload bytes held for one employee against both budgets; false when either is spent.
    bool reserve(std::int64_t user, size_t n)
    {
        std::lock_guard lock(mutex);
        auto &mine = perEmployee[user];
        if (uploadBytes + n > limits.maxBufferedBodyBytes || mine + n > limits.maxBodyBytesPerEmployee) {
            if (mine == 0)
                perEmployee.erase(user);
            return false;
        }
        uploadBytes += n;
        mine += n;
        return true;
    }
    void release(std::int64_t user, size_t n)
    {
        if (n == 0)
            return;
        std::lock_guard lock(mutex);
        uploadBytes -= n;
        if ((perEmployee[user] -= n) == 0)
            perEmployee.erase(user);
    }
};

// One employee's upload in flight and the body bytes it holds; given back when the request is
// done.
class UploadReservation {
public:
    // Null while the employee has another upload in flight.
    static std::shared_ptr<UploadReservation> start(const std::shared_ptr<HttpsFront::Impl> &front, std::int64_t user)
    {
        {
            std::lock_guard lock(front->mutex);
            if (!front->uploading.insert(user).second)
                return nullptr;
        }
        return std::shared_ptr<UploadReservation>(new UploadReservation(front, user));
    }
    ~UploadReservation()
    {
        front_->release(user_, held_);
        std::lock_guard lock(front_->mutex);
        front_->uploading.erase(user_);
    }
    UploadReservation(const UploadReservation &) = delete;
    UploadReservation &operator=(const UploadReservation &) = delete;

    bool growTo(size_t total)
    {
        if (total <= held_)
            return true;
        if (!front_->reserve(user_, total - held_))
            return false;
        held_ = total;
        return true;
    }

private:
    UploadReservation(std::shared_ptr<HttpsFront::Impl> front, std::int64_t user)
        : front_(std::move(front)), user_(user)
    {}

    std::shared_ptr<HttpsFront::Impl> front_;
    std::int64_t user_;
    size_t held_ = 0;
};

class HttpsFront::Impl::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<Impl> front, tcp::socket socket, std::string address)
        : front_(std::move(front)), limits_(front_->limits), stream_(std::move(socket), front_->ssl.native_handle()),
          timer_(stream_.get_executor()), address_(std::move(address)), acceptedAt_(SteadyClock::now()),
          buffer_(bufferLimit(limits_))
    {}
    ~Connection() { front_->closed(this, address_, handshaking_, signedIn_); }

    void start()
    {
        if (!stream_.usable())
            return finish();
        // On the connection's own strand: the handshake's first step (key exchange and signature,
        // most of its cost) must not hold up the accepting of the next connection.
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            self->arm(self->acceptedAt_ + self->limits_.headTimeout);
            self->stream_.async_handshake([self](const beast::error_code &ec, size_t) { self->onHandshake(ec); });
        });
    }

    // From any thread: ends the connection on its own strand. Only a weak pointer waits there:
    // the context may have run dry already (the peer left first), and a handler that never runs
    // must not keep the connection, and through it the front and its context, alive.
    void stop()
    {
        asio::post(stream_.get_executor(), [weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->finish();
        });
    }

private:
    // One deadline at a time: the socket's operations are cancelled when it passes.
    void arm(Deadline d)
    {
        timedOut_ = false;
        const auto id = ++armed_;
        timer_.expires_at(d);
        timer_.async_wait([self = shared_from_this(), id](const beast::error_code &ec) {
            if (ec || id != self->armed_ || self->finished_)
                return;
            self->timedOut_ = true;
            beast::error_code ignored;
            self->stream_.next_layer().cancel(ignored);
        });
    }

    void disarm()
    {
        ++armed_;
        timer_.cancel();
    }

    void onHandshake(const beast::error_code &ec)
    {
        handshaking_ = false;
        front_->handshakeEnded(address_);
        if (ec || finished_)
            return finish();
        ++front_->handshakes;
        if (SSL_session_reused(stream_.native_handle()))
            ++front_->resumed;
        readHead();
    }

    // A kept-alive connection first waits, idle, for the next request's first bytes.
    void awaitNext()
    {
        if (front_->stopping)
            return finish();
        if (buffer_.size() > 0) {
            arm(SteadyClock::now() + limits_.headTimeout);
            return readHead();
        }
        // Idle, the connection holds no buffer: it waits for the socket, then reads.
        buffer_.shrink_to_fit();
        arm(SteadyClock::now() + limits_.idleTimeout);
        stream_.async_wait_readable([self = shared_from_this()](const beast::error_code &ec) {
            if (ec || self->finished_ || self->timedOut_)
                return self->finish();
            self->arm(SteadyClock::now() + self->limits_.headTimeout);
            self->stream_.async_read_some(self->buffer_.prepare(4096), [self](const beast::error_code &ec, size_t n) {
                if (ec || self->finished_)
                    return self->finish();
                self->buffer_.commit(n);
                self->readHead();
            });
        });
    }

    void readHead()
    {
        parser_.emplace();
        parser_->header_limit(std::uint32_t(limits_.maxHeadBytes));
        parser_->body_limit(boost::none);
        head_ = Request{};
        head_.remoteAddress = address_;
        logMethod_.clear();
        logPath_.clear();
        parseHead();
    }

    // The head is parsed here rather than by Beast's reader, so that its bytes can be checked
    // before they leave the buffer.
    void parseHead()
    {
        while (buffer_.size() > 0) {
            beast::error_code ec;
            const auto used = parser_->put(buffer_.data(), ec);
            if (!ec && parser_->is_header_done()) {
                const std::string_view bytes(static_cast<const char *>(buffer_.data().data()), used);
                const bool indented = hasIndentedLine(bytes);
                buffer_.consume(used);
                return onHead({}, indented);
            }
            buffer_.consume(used);
            if (ec && ec != http::error::need_more)
                return onHead(ec, false);
            if (ec || used == 0)
                break;
        }
        const auto room = beast::read_size(buffer_, 65536);
        if (room == 0)
            return onHead(http::error::buffer_overflow, false);
        stream_.async_read_some(buffer_.prepare(room),
                                [self = shared_from_this()](const beast::error_code &ec, size_t n) {
                                    self->buffer_.commit(n);
                                    if (self->finished_)
                                        return;
                                    if (ec)
                                        return self->onHead(ec, false);
                                    self->parseHead();
                                });
    }

    void onHead(const beast::error_code &ec, bool indented)
    {
        if (finished_)
            return;
        if (ec) {
            const std::string_view received(static_cast<const char *>(buffer_.data().data()), buffer_.size());
            if (timedOut_)
                return buffer_.size() > 0 ? refuse(408, statusMessage(408)) : finish();
            if (isParseError(ec)) {
                const auto r = headFailure(ec, received, parser_->got_some(), limits_);
                return refuse(r.status, r.message);
            }
            return finish();
        }
        const auto bad = checkHead(*parser_, indented, limits_, head_);
        logMethod_ = head_.method;
        logPath_ = head_.path;
        if (bad)
            return refuse(bad->status, bad->message);
        clientCloses_ = !parser_->get().keep_alive();
        runsAtOnce_ = front_->router.runsAtOnce(head_);
        if (runsAtOnce_)
            return onAdmission(front_->router.admit(head_));
        // The route decides, the token included, on a worker: the store may be slow.
        asio::post(front_->pool, [self = shared_from_this()] {
            auto admission = self->front_->router.admit(self->head_);
            asio::post(self->stream_.get_executor(),
                       [self, admission = std::move(admission)]() mutable { self->onAdmission(std::move(admission)); });
        });
    }

    void onAdmission(Admission a)
    {
        if (finished_)
            return;
        if (a.status != 0)
            return refuse(a.status, a.message);
        if (a.user != 0)
            markSignedIn();
        admission_ = a;
        const auto declared = parser_->content_length();
        if (declared && *declared > a.maxBody)
            return refuse(413, statusMessage(413));
        // The body's room is taken in one piece, so growing never holds an old and a new copy at
        // once; its pages cost memory only once written, so the upload budgets count the bytes
        // as they arrive, never the length a client merely declares.
        const size_t room = declared ? size_t(*declared) : parser_->chunked() ? a.maxBody : 0;
        upload_.reset();
        if (a.upload) {
            upload_ = UploadReservation::start(front_, a.user);
            if (!upload_)
                return refuse(503, statusMessage(503));
        }
        if (parser_->chunked())
            parser_->get().body().reserve(room);
        parser_->body_limit(std::uint64_t(a.maxBody));
        parser_->eager(true);
        bodyStart_ = lastProgress_ = SteadyClock::now();
        received_ = 0;
        const auto *expect = head_.header("Expect");
        if (expect && iequals(*expect, "100-continue") && head_.minorVersion == 1 && !parser_->is_done()) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            arm(SteadyClock::now() + limits_.writeTimeout);
            asio::async_write(stream_, asio::buffer(kContinue),
                              [self = shared_from_this()](const beast::error_code &ec, size_t) {
                                  if (ec || self->finished_)
                                      return self->finish();
                                  self->readBody();
                              });
            return;
        }
        readBody();
    }

    Deadline bodyDeadline() const
    {
        const auto rate = std::max<size_t>(1, upload_ ? limits_.minUploadRate : limits_.minBodyRate);
        const auto byRate = bodyStart_ + limits_.bodyGrace + Millis{static_cast<long long>(received_ * 1000 / rate)};
        return std::min(byRate, lastProgress_ + limits_.noProgressTimeout);
    }

    void readBody()
    {
        if (parser_->is_done())
            return dispatch();
        arm(bodyDeadline());
        parseBody();
    }

    // The body is parsed here rather than by Beast's reader: every byte that arrives counts as
    // progress, framing included, and a trailer line too long for the parser's fields is a
    // refusal instead of an exception through the network thread.
    void parseBody()
    {
        while (buffer_.size() > 0) {
            beast::error_code ec;
            size_t used = 0;
            try {
                used = parser_->put(buffer_.data(), ec);
            } catch (const std::length_error &) {
                return refuse(400, statusMessage(400));
            }
            buffer_.consume(used);
            // The rate counts the body alone.
            received_ = std::max(received_, parser_->get().body().size());
            if (ec == http::error::need_more)
                break;
            if (ec)
                return bodyFailed(ec);
            if (upload_ && !upload_->growTo(received_))
                return refuse(503, statusMessage(503));
            if (parser_->is_done())
                return dispatch();
            if (used == 0)
                break;
        }
        const auto room = beast::read_size(buffer_, 65536);
        if (room == 0)
            return bodyFailed(http::error::buffer_overflow);
        stream_.async_read_some(buffer_.prepare(room),
                                [self = shared_from_this()](const beast::error_code &ec, size_t n) {
                                    self->buffer_.commit(n);
                                    if (self->finished_)
                                        return;
                                    if (ec)
                                        return self->bodyFailed(ec);
                                    self->lastProgress_ = SteadyClock::now();
                                    self->readBody();
                                });
    }

    void bodyFailed(const beast::error_code &ec)
    {
        if (finished_)
            return;
        if (timedOut_)
            return refuse(408, statusMessage(408));
        if (ec == http::error::body_limit)
            return refuse(413, statusMessage(413));
        if (isParseError(ec))
            return refuse(400, statusMessage(400));
        finish();
    }

    void dispatch()
    {
        disarm();
        head_.body = parser_->release().body();
        head_.signedInUser = admission_.user;
        parser_.reset();
        auto request = std::make_shared<Request>(std::move(head_));
        head_ = Request{};
        auto &pool = admission_.upload ? front_->uploadPool : front_->pool;
        // The connection keeps itself while its answer is out, and reads nothing more meanwhile,
        // so answers leave in request order; finish() lets go, and a late answer finds it gone.
        awaiting_ = shared_from_this();
        auto run = [self = shared_from_this(), request = std::move(request), upload = std::move(upload_)]() mutable {
            // An answer given while the route still runs waits for it, so that the body and its
            // share of the upload budgets go before the answer is written.
            struct Out {
                std::mutex mutex;
                bool routeRunning = true;
                std::optional<Answer> early;
            };
            const auto out = std::make_shared<Out>();
            const std::weak_ptr<Connection> weak = self;
            self->front_->router.handle(*request, [out, weak](Answer answer) {
                {
                    std::lock_guard lock(out->mutex);
                    if (out->routeRunning) {
                        out->early = std::move(answer);
                        return;
                    }
                }
                sendBack(weak, std::move(answer));
            });
            request.reset();
            upload.reset();
            std::optional<Answer> early;
            {
                std::lock_guard lock(out->mutex);
                out->routeRunning = false;
                early = std::move(out->early);
            }
            if (early)
                sendBack(weak, std::move(*early));
        };
        // A route that never waits for the store runs here, sparing a worker's wake-up.
        if (runsAtOnce_)
            run();
        else
            asio::post(pool, std::move(run));
    }

    // From any thread: the answer goes to the connection's strand, if the connection is still there.
    static void sendBack(const std::weak_ptr<Connection> &weak, Answer answer)
    {
        const auto c = weak.lock();
        if (!c)
            return;
        // Only the weak pointer waits in the queue: a context that is never run again must not
        // keep the connection, and with it the context, alive.
        asio::post(c->stream_.get_executor(), [weak, answer = std::move(answer)]() mutable {
            if (const auto c = weak.lock())
                c->deliver(std::move(answer));
        });
    }

    // On the strand: the answer of the request that is out.
    void deliver(Answer a)
    {
        const auto keep = std::move(awaiting_);
        if (!keep)
            return; // finished meanwhile
        if (admission_.sessionLater && a.status >= 200 && a.status < 300)
            markSignedIn();
        answer(std::move(a));
    }

    // The connection carries a signed-in employee: no longer counted against its address.
    void markSignedIn()
    {
        if (signedIn_)
            return;
        signedIn_ = true;
        front_->signedIn(address_);
    }

    void logAnswer(int status)
    {
        ++front_->requests;
        if (front_->log)
            front_->log(logMethod_.empty() ? "-" : logMethod_, logPath_.empty() ? "-" : logPath_, status, address_);
    }

    void answer(Answer a)
    {
        if (finished_)
            return;
        if (!a.file.empty())
            return download(std::move(a));
        const bool close = clientCloses_ || front_->stopping || closesAfter(a.status);
        logAnswer(a.status);
        write(
            makeResponse(a.status, a.contentType, std::move(a.body), close, limits_, a.headers, front_->commonHeaders),
            close);
    }

    void write(std::shared_ptr<Response> res, bool close)
    {
        arm(SteadyClock::now() + limits_.writeTimeout);
        http::async_write(stream_, *res, [self = shared_from_this(), res, close](const beast::error_code &ec, size_t) {
            if (ec || self->finished_)
                return self->finish();
            if (close)
                return self->lingerClose();
            self->requestDone();
        });
    }

    void requestDone()
    {
        head_ = Request{};
        awaitNext();
    }

    void refuse(int status, const std::string &message)
    {
        logAnswer(status);
        upload_.reset();
        write(makeResponse(status, "application/json", refusalJson(status, message), true, limits_, {},
                           front_->commonHeaders),
              true);
    }

    // Release files: from disk in pieces, never whole in memory.
    void download(Answer a)
    {
        if (front_->downloads.fetch_add(1) >= limits_.maxDownloads) {
            --front_->downloads;
            return refuse(503, statusMessage(503));
        }
        downloading_ = true;
        fd_ = ::open(a.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            endDownload();
            return refuse(404, statusMessage(404));
        }
        left_ = std::uint64_t(st.st_size);
        offset_ = 0;
        const bool close = clientCloses_ || front_->stopping;
        logAnswer(200);
        piece_ = std::make_shared<std::string>(fileHead(a, left_, close, limits_, front_->commonHeaders));
        closeAfterDownload_ = close;
        arm(SteadyClock::now() + limits_.writeTimeout);
        // The piece stays alive with the write, whatever happens to the connection meanwhile.
        asio::async_write(
            stream_, asio::buffer(*piece_),
            [self = shared_from_this(), piece = piece_](const beast::error_code &ec, size_t) { self->onPiece(ec); });
    }

    void onPiece(const beast::error_code &ec)
    {
        if (ec || finished_)
            return finish();
        if (left_ == 0) {
            endDownload();
            if (closeAfterDownload_)
                return lingerClose();
            return requestDone();
        }
        const auto want = size_t(std::min<std::uint64_t>(left_, limits_.downloadPiece));
        piece_->resize(want);
        const auto got = ::pread(fd_, piece_->data(), want, off_t(offset_));
        if (got <= 0)
            return finish(); // the file shrank under us: the length already sent cannot be kept
        piece_->resize(size_t(got));
        offset_ += std::uint64_t(got);
        left_ -= std::uint64_t(got);
        arm(SteadyClock::now() + limits_.writeTimeout);
        asio::async_write(
            stream_, asio::buffer(*piece_),
            [self = shared_from_this(), piece = piece_](const beast::error_code &ec, size_t) { self->onPiece(ec); });
    }

    void endDownload()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        piece_.reset();
        if (downloading_)
            --front_->downloads;
        downloading_ = false;
    }

    // Says goodbye, then throws away what the client still sends for a moment, so that closing
    // with unread bytes does not reset the connection before the answer is read.
    void lingerClose()
    {
        arm(SteadyClock::now() + limits_.lingerTimeout);
        sink_ = std::make_shared<std::array<char, 16384>>();
        drain();
    }

    void drain()
    {
        stream_.next_layer().async_read_some(asio::buffer(*sink_),
                                             [self = shared_from_this()](const beast::error_code &ec, size_t) {
                                                 if (ec || self->finished_ || self->timedOut_)
                                                     return self->finish();
                                                 self->drain();
                                             });
    }

    void finish()
    {
        // Released when this returns: the caller's handler holds the connection until then.
        const auto keep = std::move(awaiting_);
        if (finished_)
            return;
        finished_ = true;
        disarm();
        endDownload();
        upload_.reset();
        stream_.sendCloseNotify();
        stream_.close();
    }

    std::shared_ptr<Impl> front_;
    const TransportLimits &limits_;
    TlsSocket stream_;
    asio::steady_timer timer_;
    const std::string address_;
    const Deadline acceptedAt_;
    beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    Request head_;
    std::string logMethod_;
    std::string logPath_;
    Admission admission_;
    std::shared_ptr<UploadReservation> upload_;
    // Set while a request's answer is out (on a worker, or waiting for a write batch).
    std::shared_ptr<Connection> awaiting_;
    bool clientCloses_ = false;
    // The request's route never waits for the store: admitted and run on this strand.
    bool runsAtOnce_ = false;
    Deadline bodyStart_{};
    Deadline lastProgress_{};
    size_t received_ = 0;
    std::uint64_t armed_ = 0;
    bool timedOut_ = false;
    bool finished_ = false;
    // Counted against its address until the handshake ends, and until a request shows a token.
    bool handshaking_ = true;
    bool signedIn_ = false;
    // A download in progress.
    bool downloading_ = false;
    bool closeAfterDownload_ = false;
    int fd_ = -1;
    std::uint64_t offset_ = 0;
    std::uint64_t left_ = 0;
    std::shared_ptr<std::string> piece_;
    std::shared_ptr<std::array<char, 16384>> sink_;
};

void HttpsFront::Impl::accept()
{
    acceptor.async_accept(asio::make_strand(nextContext()),
                          [self = shared_from_this()](const beast::error_code &ec, tcp::socket socket) {
                              if (self->stopping || !self->acceptor.is_open())
                                  return;
                              if (!ec)
                                  self->accepted(std::move(socket));
                              else if (ec == asio::error::no_descriptors) {
                                  // Out of sockets: wait a little rather than spin.
                                  std::this_thread::sleep_for(Millis{10});
                              }
                              self->accept();
                          });
}

void HttpsFront::Impl::accepted(tcp::socket socket)
{
    beast::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec)
        return;
    const auto address = remote.address().to_string();
    socket.set_option(tcp::no_delay(true), ec);
    std::shared_ptr<Connection> c;
    {
        const auto now = SteadyClock::now();
        std::lock_guard lock(mutex);
        sweep(now);
        // Beyond the caps the connection is closed at once: before the handshake there is no way
        // to answer, and answering would cost what the caps are there to save.
        if (stopping || open.size() >= limits.maxConnections)
            return;
        const auto [at, fresh] = perAddress.try_emplace(address);
        auto &load = at->second;
        if (fresh) {
            load.allowance = burst();
            load.refilled = now;
        }
        refill(load, now);
        if (load.unsigned_ >= limits.maxConnectionsPerAddress || load.handshaking >= limits.maxHandshakesPerAddress
            || load.allowance < 1) {
            if (fresh)
                perAddress.erase(at);
            return;
        }
        load.allowance -= 1;
        ++load.unsigned_;
        ++load.handshaking;
        c = std::make_shared<Connection>(shared_from_this(), std::move(socket), address);
        open.emplace(c.get(), c);
    }
    c->start();
}

void HttpsFront::Impl::handshakeEnded(const std::string &address)
{
    std::lock_guard lock(mutex);
    if (const auto at = perAddress.find(address); at != perAddress.end())
        --at->second.handshaking;
}

void HttpsFront::Impl::signedIn(const std::string &address)
{
    const auto now = SteadyClock::now();
    std::lock_guard lock(mutex);
    if (const auto at = perAddress.find(address); at != perAddress.end()) {
        --at->second.unsigned_;
        if (idle(at->second, now))
            perAddress.erase(at);
    }
}

void HttpsFront::Impl::closed(Connection *c, const std::string &address, bool handshaking, bool signedIn)
{
    const auto now = SteadyClock::now();
    std::lock_guard lock(mutex);
    open.erase(c);
    if (signedIn)
        return;
    if (const auto at = perAddress.find(address); at != perAddress.end()) {
        auto &load = at->second;
        --load.unsigned_;
        if (handshaking)
            --load.handshaking;
        if (idle(load, now))
            perAddress.erase(at);
    }
}

size_t connectionsThatFit()
{
    // An idle kept-alive connection measured about 20 kB; the rest leaves room for those reading
    // a request, whose buffer may hold up to 80 KiB.
    constexpr std::uint64_t kConnectionBytes = 96 * 1024;
    std::uint64_t memory = std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * std::uint64_t(::sysconf(_SC_PAGESIZE));
    // A memory limit of the service's own group or one above it (systemd's MemoryMax, a
    // container's) binds first; "max" reads as no number.
    auto limitBelow = [&memory](const std::filesystem::path &root, std::filesystem::path group, const char *file) {
        for (;;) {
            if (std::ifstream limit(root / group.relative_path() / file); limit) {
                std::uint64_t own = 0;
                if (limit >> own && own > 0)
                    memory = std::min(memory, own);
            }
            if (!group.has_relative_path())
                return;
            group = group.parent_path();
        }
    };
    std::string line;
    for (std::ifstream self("/proc/self/cgroup"); std::getline(self, line);) {
        if (line.rfind("0::", 0) == 0) {
            limitBelow("/sys/fs/cgroup", line.substr(3), "memory.max");
            limitBelow("/sys/fs/cgroup/unified", line.substr(3), "memory.max");
        } else if (const auto at = line.find(":memory:"); at != std::string::npos) {
            limitBelow("/sys/fs/cgroup/memory", line.substr(at + 8), "memory.limit_in_bytes");
        }
    }
    // Half the memory, the rest for the store, the workers and whatever else runs there.
    const auto byMemory = memory / 2 / kConnectionBytes;
    rlimit r{};
    std::uint64_t files = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        files = r.rlim_cur;
    // Files beside the sockets: the database, screenshots being written, releases being sent.
    const auto byFiles = files > 512 ? files - std::max<std::uint64_t>(256, files / 10) : files / 2;
    return size_t(std::max<std::uint64_t>(16, std::min(byMemory, byFiles)));
}

HttpsFront::HttpsFront(const std::filesystem::path &certFile, const std::filesystem::path &keyFile,
                       TransportLimits limits, const Router &router)
    : impl_(std::make_shared<Impl>(limits, router))
{
    auto &ctx = impl_->ssl;
    SSL_CTX *native = ctx.native_handle();
    applyTlsProfile(native, limits.clock);
    // An idle connection keeps no TLS buffers of its own.
    SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
    // Resumed sessions: a client that reconnects skips the full handshake.
    static const unsigned char kSessionContext[] = "presentia";
    SSL_CTX_set_session_id_context(native, kSessionContext, sizeof kSessionContext - 1);
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_SERVER);
    SSL_CTX_sess_set_cache_size(native, 20000);
    SSL_CTX_set_timeout(native, 12 * 3600);
    beast::error_code ec;
    ctx.use_certificate_chain_file(certFile.string(), ec);
    if (!ec)
        ctx.use_private_key_file(keyFile.string(), ssl::context::pem, ec);
    if (ec || SSL_CTX_check_private_key(native) != 1)
        throw std::runtime_error("the TLS certificate or key cannot be used: " + certFile.string());
}

HttpsFront::~HttpsFront()
{
    halt();
    impl_->pool.join();
    impl_->uploadPool.join();
}

void HttpsFront::setRequestLog(RequestLog log) { impl_->log = std::move(log); }

void HttpsFront::useCertificate(std::shared_ptr<CertificateSource> source)
{
    source->attach(impl_->ssl.native_handle());
    impl_->certificate = std::move(source);
}

void HttpsFront::setCommonHeaders(std::vector<std::pair<std::string, std::string>> headers)
{
    impl_->commonHeaders = std::move(headers);
}

int HttpsFront::listenOn(const std::string &host, int port)
{
    // A client that goes away mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    raiseOpenFileLimit();
    if (impl_->limits.maxConnections == 0)
        impl_->limits.maxConnections = connectionsThatFit();
    auto &acceptor = impl_->acceptor;
    beast::error_code ec;
    tcp::resolver resolver(impl_->ioc);
    const auto found = resolver.resolve(host, std::to_string(port),
                                        tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || found.empty())
        throw std::runtime_error("cannot listen on " + host);
    for (const auto &entry : found) {
        acceptor.open(entry.endpoint().protocol(), ec);
        if (ec)
            continue;
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        acceptor.bind(entry.endpoint(), ec);
        if (!ec)
            acceptor.listen(4096, ec);
        if (!ec)
            break;
        beast::error_code ignored;
        acceptor.close(ignored);
    }
    if (ec || !acceptor.is_open())
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
    return acceptor.local_endpoint().port();
}

void HttpsFront::serve()
{
    if (!impl_->acceptor.is_open())
        throw std::runtime_error("the service is not listening");
    impl_->accept();
    std::vector<std::thread> threads;
    for (auto &c : impl_->more)
        threads.emplace_back([c = c.get()] { c->run(); });
    impl_->ioc.run();
    for (auto &t : threads)
        t.join();
    // Requests still with a worker come back to connections that are already closed.
    impl_->pool.join();
    impl_->uploadPool.join();
    impl_->ioc.restart();
    impl_->ioc.run();
    for (auto &c : impl_->more) {
        c->restart();
        c->run();
    }
}

void HttpsFront::halt()
{
    std::vector<std::shared_ptr<Impl::Connection>> open;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping.exchange(true))
            return;
        for (auto &[raw, weak] : impl_->open)
            if (auto c = weak.lock())
                open.push_back(std::move(c));
    }
    // A plain pointer: the context belongs to `impl`, and a handler that never runs must not keep
    // it alive.
    asio::post(impl_->ioc, [impl = impl_.get()] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        impl->work.reset();
        for (auto &w : impl->moreWork)
            w.reset();
    });
    for (auto &c : open)
        c->stop();
}

size_t HttpsFront::maxConnections() const { return impl_->limits.maxConnections; }

size_t HttpsFront::openConnections() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->open.size();
}

HttpsFront::Counters HttpsFront::counters() const
{
    return {impl_->handshakes.load(), impl_->resumed.load(), impl_->requests.load()};
}

std::string serveInMemory(const Router &router, const TransportLimits &limits, std::string_view raw)
{
    auto serialize = [&](int status, std::string type, std::string body, bool close) {
        std::ostringstream out;
        out << *makeResponse(status, std::move(type), std::move(body), close, limits);
        return out.str();
    };
    auto refusal = [&](int status, const std::string &message) {
        return serialize(status, "application/json", refusalJson(status, message), true);
    };
    Parser parser;
    parser.header_limit(std::uint32_t(limits.maxHeadBytes));
    parser.body_limit(boost::none);
    parser.eager(false);
    beast::error_code ec;
    bool indented = false;
    while (!parser.is_header_done()) {
        const auto used = parser.put(asio::buffer(raw.data(), raw.size()), ec);
        if (!ec && parser.is_header_done())
            indented = hasIndentedLine(raw.substr(0, used));
        raw.remove_prefix(used);
        if (ec == http::error::need_more)
            return std::string();
        if (ec) {
            const auto r = headFailure(ec, raw, parser.got_some(), limits);
            return refusal(r.status, r.message);
        }
    }
    Request request;
    if (const auto bad = checkHead(parser, indented, limits, request))
        return refusal(bad->status, bad->message);
    const auto admission = router.admit(request);
    if (admission.status != 0)
        return refusal(admission.status, admission.message);
    if (const auto declared = parser.content_length(); declared && *declared > admission.maxBody)
        return refusal(413, statusMessage(413));
    parser.body_limit(std::uint64_t(admission.maxBody));
    parser.eager(true);
    while (!parser.is_done()) {
        // A body shorter than it said: a parser given nothing would wait for ever.
        if (raw.empty())
            return {};
        // The parser sees no more at once than a connection's buffer holds, so what could not be
        // held there is refused here too.
        const auto window = raw.substr(0, std::min(raw.size(), bufferLimit(limits)));
        size_t used = 0;
        try {
            used = parser.put(asio::buffer(window.data(), window.size()), ec);
        } catch (const std::length_error &) {
            return refusal(400, statusMessage(400));
        }
        raw.remove_prefix(used);
        if (ec == http::error::need_more) {
            if (window.size() >= bufferLimit(limits))
                return refusal(400, statusMessage(400));
            if (used == 0)
                return {};
            continue;
        }
        if (ec == http::error::body_limit)
            return refusal(413, statusMessage(413));
        if (ec)
            return refusal(400, statusMessage(400));
    }
    const bool close = !parser.get().keep_alive();
    request.body = parser.release().body();
    request.signedInUser = admission.user;
    auto answer = router.handle(request);
    if (!answer.file.empty()) {
        // The file's length and type, never its bytes: memory stays small whatever is asked.
        std::error_code fe;
        const auto size = std::filesystem::file_size(answer.file, fe);
        return fileHead(answer, fe ? 0 : size, close, limits);
    }
    std::ostringstream out;
    out << *makeResponse(answer.status, std::move(answer.contentType), std::move(answer.body),
                         close || closesAfter(answer.status), limits, answer.headers);
    return out.str();
}

bool healthAnswers(int port, const std::filesystem::path &caFile, Millis timeout)
{
    asio::io_context ioc;
    ssl::context ctx(ssl::context::tls_client);
    beast::error_code ec;
    ctx.load_verify_file(caFile.string(), ec);
    if (ec)
        return false;
    ctx.set_verify_mode(ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
    stream.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    bool ok = false;
    auto req = std::make_shared<http::request<http::empty_body>>(http::verb::get, "/api/health", 11);
    req->set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req->set(http::field::connection, "close");
    auto res = std::make_shared<http::response<http::string_body>>();
    beast::flat_buffer buffer;
    beast::get_lowest_layer(stream).expires_after(timeout);
    beast::get_lowest_layer(stream).async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), std::uint16_t(port)), [&](const beast::error_code &e) {
            if (e)
                return;
            stream.async_handshake(ssl::stream_base::client, [&](const beast::error_code &e) {
                if (e)
                    return;
                http::async_write(stream, *req, [&](const beast::error_code &e, size_t) {
                    if (e)
                        return;
                    http::async_read(stream, buffer, *res,
                                     [&](const beast::error_code &e, size_t) { ok = !e && res->result_int() == 200; });
                });
            });
        });
    ioc.run();
    return ok;
}

} // namespace presentia::server
