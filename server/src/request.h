#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace presentia::server {

// A request as the routes see it: the head the front read and checked, then the whole body.
struct Request {
    std::string method;
    std::string target;
    std::string path; // percent-decoded, without the query
    int minorVersion = 1;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string remoteAddress;
    // The employee whose token the admission accepted; 0 when none was asked for.
    std::int64_t signedInUser = 0;

    // The value of a header sent once; nullptr when absent. `repeated` tells a second copy.
    const std::string *header(std::string_view name, bool *repeated = nullptr) const;
    // The value, or "" when absent.
    std::string headerValue(std::string_view name) const;
};

// What a route answers: a body in memory, or a file streamed from disk in pieces.
struct Answer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::filesystem::path file; // when set, sent instead of `body`
    std::uint64_t fileLength = 0;
    // Further header lines (Location, Set-Cookie, ...), sent as they stand.
    std::vector<std::pair<std::string, std::string>> headers;
};

bool iequals(std::string_view a, std::string_view b);
bool istartsWith(std::string_view s, std::string_view prefix);
std::string_view trimBlanks(std::string_view s);
// Percent-decodes a path; malformed escapes stay as they are.
std::string decodePath(std::string_view s);

} // namespace presentia::server
