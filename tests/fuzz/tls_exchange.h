#pragma once
// One input over a fresh TLS connection on loopback: sent whole, the sending side closed with a
// goodbye, then the answer gathered until the service closes or a few seconds pass.
#include "fuzz_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

inline std::string exchangeOverTls(SSL_CTX *client, int port, const std::uint8_t *data, std::size_t size)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
    // A service that neither answers nor closes is left after a few seconds.
    const timeval patience{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);

    SSL *ssl = SSL_new(client);
    SSL_set_fd(ssl, fd);
    std::string answer;
    if (SSL_connect(ssl) == 1) {
        std::size_t sent = 0;
        while (sent < size) {
            const int n = SSL_write(ssl, data + sent, int(size - sent));
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        SSL_shutdown(ssl); // close_notify: nothing more comes
        char buf[16384];
        for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;)
            answer.append(buf, std::size_t(n));
    }
    SSL_free(ssl);
    close(fd);
    return answer;
}

} // namespace fuzzing
