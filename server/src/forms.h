#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace presentia::server {

struct Request;

// A refusal that becomes the answer: 422 with "msg" as a rule, 401 for a bad token,
// another 4xx for a request that is not even well-formed.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string &msg) : std::runtime_error(msg), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

[[noreturn]] void refuse(const std::string &msg);

bool isValidUtf8(std::string_view text);

// Form and query encoding: "+" is a space and "%XX" a byte; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view s);

// The fields of a request body: multipart/form-data (text and file parts) or, as a courtesy,
// application/x-www-form-urlencoded. Query strings are never read. A form refers to the request's
// body and must not outlive it.
class Form {
public:
    static Form read(const Request &req);

    // The field's text, or nothing when it was not sent. A field sent twice, with bytes that are
    // not UTF-8 or with control characters is refused, naming the field.
    std::optional<std::string> text(const std::string &name, bool multiline = false) const;
    // Present and not blank, at most `maxLength` characters.
    std::string required(const std::string &name, size_t maxLength, bool multiline = false) const;
    // Empty or absent gives nothing; otherwise at most `maxLength` characters.
    std::optional<std::string> optional(const std::string &name, size_t maxLength) const;
    std::int64_t requiredInteger(const std::string &name, std::int64_t min, std::int64_t max) const;

    struct File {
        std::string_view content;
        std::string filename;
    };
    std::vector<File> files(const std::string &name) const;
    // Every field name sent, in order.
    std::vector<std::string> names() const;

private:
    struct Field {
        std::string name;
        std::string_view value;
        std::string filename;
    };
    void readMultipart(std::string_view body, std::string_view boundary);
    std::vector<Field> fields_;
    std::deque<std::string> owned_;
};

} // namespace presentia::server
