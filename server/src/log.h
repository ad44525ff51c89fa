#pragma once

#include <string>
#include <string_view>

namespace presentia::server {

// One line on standard error with the UTC time in front. Callers never pass tokens,
// unique IDs or keys.
void logLine(const std::string &text);

// Text from outside as one line of a log or a listing: control characters (line breaks and tabs
// included) and backslashes are written as escapes, so nobody can add or split lines or columns.
std::string printable(std::string_view text);

} // namespace presentia::server
