#pragma once

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace presentia::server::mail {

struct SmtpSettings {
    std::string server; // host name or address; empty: no mail is sent
    int port = 587;
    // StartTls: plain connection upgraded before anything else is said, and refused without
    // it. Tls: TLS from the start (port 465). Plain: no TLS at all, for a relay on this computer.
    enum class Security { StartTls, Tls, Plain };
    Security security = Security::StartTls;
    std::string user; // empty: no authentication
    std::string password;
    std::string from;
    // Added to the system's trust for the mail server's certificate; never a way to skip checks.
    std::filesystem::path caFile;
    std::chrono::seconds timeout{30};
};

class SmtpError : public std::runtime_error {
public:
    SmtpError(const std::string &what, bool permanent) : std::runtime_error(what), permanent_(permanent) {}
    // The server refused this message for good (a 5xx other than a sign-in failure).
    bool permanent() const { return permanent_; }

private:
    bool permanent_;
};

// Hands one formatted message to the mail server. Throws SmtpError; its text never holds the
// password.
void sendMail(const SmtpSettings &settings, const std::string &recipient, const std::string &message);

} // namespace presentia::server::mail
