// The service's form reading: the HTTP library's multipart and body parsing, then every
// accessor of Form over the field names the service asks for and those sent. Input: one
// byte choosing the content type, then the body.
#include "forms.h"

#include "../fuzz_check.h"
#include "../request_stream.h"

#include <httplib.h>

#include <cstdint>
#include <set>
#include <string>

namespace {

using presentia::server::Form;
using presentia::server::HttpError;

const char *const kBoundary = "fuzzboundary";

const std::set<std::string> &knownNames()
{
    static const std::set<std::string> names{"userKey", "laptopID", "version", "time", "type", "date",
                                             "reason", "start_date", "end_date", "from", "to", "month",
                                             "year", "os", "user_id", "status", "app_version", "file[]", ""};
    return names;
}

void exercise(const Form &form, const std::string &name)
{
    try {
        if (const auto t = form.text(name)) {
            for (char c : *t)
                FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
            FUZZ_CHECK(presentia::server::isValidUtf8(*t));
        }
    } catch (const HttpError &) {
    }
    try {
        (void)form.text(name, true);
    } catch (const HttpError &) {
    }
    try {
        (void)form.required(name, 8, true);
    } catch (const HttpError &) {
    }
    try {
        (void)form.optional(name, 8);
    } catch (const HttpError &) {
    }
    try {
        const auto n = form.requiredInteger(name, -5, 100000);
        FUZZ_CHECK(n >= -5 && n <= 100000);
    } catch (const HttpError &) {
    }
    for (const auto &f : form.files(name))
        (void)f.content.size();
}

httplib::Server &server()
{
    static httplib::Server *s = [] {
        auto *srv = new httplib::Server;
        srv->Post("/form", [](const httplib::Request &req, httplib::Response &res) {
            try {
                const Form form = Form::read(req);
                std::set<std::string> names = knownNames();
                for (const auto &[name, part] : req.files)
                    names.insert(name);
                for (const auto &name : names)
                    exercise(form, name);
                res.status = 200;
            } catch (const HttpError &e) {
                res.status = e.status();
            }
        });
        return srv;
    }();
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::string type;
    switch (data[0] % 4) {
    case 0:
        type = std::string("multipart/form-data; boundary=") + kBoundary;
        break;
    case 1:
        type = std::string("multipart/form-data; boundary=\"") + kBoundary + "\"";
        break;
    case 2:
        type = "application/x-www-form-urlencoded";
        break;
    default:
        type = "text/plain";
        break;
    }
    const std::string body(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::string request = "POST /form HTTP/1.1\r\nHost: localhost\r\nContent-Type: " + type
                                + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    fuzzing::RequestStream stream(request);
    fuzzing::ServerAccess::handle(server(), stream);
    FUZZ_CHECK(stream.answer().rfind("HTTP/1.1 ", 0) == 0);
    return 0;
}
