#pragma once

#include <string>

namespace presentia::server {

// One line on standard error with the UTC time in front. Callers never pass tokens,
// unique IDs or keys.
void logLine(const std::string &text);

} // namespace presentia::server
