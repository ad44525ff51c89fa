#pragma once
// An HTTP connection in memory: the server reads the request from a buffer and writes the
// answer into a string, and one request is handled entirely on the calling thread.
#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace fuzzing {

class RequestStream : public httplib::Stream {
public:
    explicit RequestStream(std::string_view request) : request_(request) {}

    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char *ptr, size_t size) override
    {
        const size_t n = std::min(size, request_.size() - pos_);
        std::memcpy(ptr, request_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char *ptr, size_t size) override
    {
        answer_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = "127.0.0.1";
        port = 40000;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        ip = "127.0.0.1";
        port = 8443;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

    const std::string &answer() const { return answer_; }

private:
    std::string_view request_;
    size_t pos_ = 0;
    std::string answer_;
};

// Server::process_request is protected: a pointer to it formed through a derived class may
// be used on any server object.
struct ServerAccess : httplib::Server {
    static bool handle(httplib::Server &server, httplib::Stream &stream)
    {
        bool closed = false;
        return (server.*(&ServerAccess::process_request))(stream, true, closed, nullptr);
    }
};

} // namespace fuzzing
