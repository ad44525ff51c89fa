#include "console/csv.h"

namespace presentia::server::console {

std::string csvField(std::string_view text)
{
    std::string value;
    if (!text.empty()) {
        const char first = text.front();
        if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r')
            value.push_back('\'');
    }
    value.append(text);
    if (value.find_first_of("\",\r\n") == std::string::npos)
        return value;
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"')
            quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

std::string csvNumber(long long n) { return std::to_string(n); }

std::string csvRow(const std::vector<std::string> &fields)
{
    std::string row;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            row.push_back(',');
        row += fields[i];
    }
    row += "\r\n";
    return row;
}

} // namespace presentia::server::console
