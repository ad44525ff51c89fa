#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace presentia::server::console {

// One RFC 4180 field: quoted when it holds a quote, comma or line break (quotes doubled). A
// text that a spreadsheet would take for a formula (=, +, -, @, tab or carriage return first)
// gets a leading apostrophe, so opening the file never runs stored text.
std::string csvField(std::string_view text);
// A number is written as it stands: it cannot start a formula.
std::string csvNumber(long long n);
// Fields joined by commas, ended by CRLF. Fields must come from csvField or csvNumber.
std::string csvRow(const std::vector<std::string> &fields);

} // namespace presentia::server::console
