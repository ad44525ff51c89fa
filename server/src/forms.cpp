#include "forms.h"

#include "request.h"

#include <charconv>

namespace presentia::server {

void refuse(const std::string &msg) { throw HttpError(422, msg); }

bool isValidUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size())
            return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

namespace {

size_t characterCount(std::string_view s)
{
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

bool isBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> percentDecode(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%') {
            if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0)
                return std::nullopt;
            out.push_back(char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

namespace {

std::string formDecode(std::string_view s)
{
    auto decoded = percentDecode(s);
    if (!decoded)
        throw HttpError(400, "The request body is not a well-formed form.");
    return std::move(*decoded);
}

} // namespace

namespace {

const char *const kMalformedForm = "The request body is not a well-formed form.";

[[noreturn]] void malformed() { throw HttpError(400, kMalformedForm); }

// The value of a parameter such as boundary=... or name="..." in a header value; nullopt when absent.
std::optional<std::string> parameter(std::string_view value, std::string_view wanted)
{
    size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
            ++i;
        const auto eq = value.find('=', i);
        if (eq == std::string_view::npos)
            return std::nullopt;
        const auto key = trimBlanks(value.substr(i, eq - i));
        i = eq + 1;
        std::string v;
        if (i < value.size() && value[i] == '"') {
            ++i;
            bool closed = false;
            for (; i < value.size(); ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) {
                    v.push_back(value[++i]);
                } else if (value[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    v.push_back(value[i]);
                }
            }
            if (!closed)
                malformed();
            i = value.find(';', i);
        } else {
            const auto semi = value.find(';', i);
            v = std::string(trimBlanks(value.substr(i, semi == std::string_view::npos ? semi : semi - i)));
            i = semi;
        }
        if (iequals(key, wanted))
            return v;
    }
    return std::nullopt;
}

constexpr size_t kMaxPartHead = 8 * 1024;
constexpr size_t kMaxParts = 1000;

} // namespace

void Form::readMultipart(std::string_view body, std::string_view boundary)
{
    const std::string delimiter = "--" + std::string(boundary);
    // A preamble is not sent by any form client: only a line break may come first.
    if (body.substr(0, 2) == "\r\n" && body.substr(2, delimiter.size()) == delimiter)
        body.remove_prefix(2);
    if (body.substr(0, delimiter.size()) != delimiter)
        malformed();
    body.remove_prefix(delimiter.size());
    const std::string next = "\r\n" + delimiter;
    for (size_t parts = 0;; ++parts) {
        if (body.substr(0, 2) == "--")
            return; // the closing delimiter; whatever follows is an epilogue
        if (body.substr(0, 2) != "\r\n" || parts >= kMaxParts)
            malformed();
        body.remove_prefix(2);
        const auto headEnd = body.find("\r\n\r\n");
        if (headEnd == std::string_view::npos || headEnd > kMaxPartHead)
            malformed();
        std::optional<std::string> name;
        std::string filename;
        std::string_view head = body.substr(0, headEnd);
        while (!head.empty()) {
            const auto eol = head.find("\r\n");
            const auto line = head.substr(0, eol);
            head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
            const auto colon = line.find(':');
            if (colon == std::string_view::npos || colon == 0)
                malformed();
            if (!iequals(trimBlanks(line.substr(0, colon)), "Content-Disposition"))
                continue;
            const auto value = trimBlanks(line.substr(colon + 1));
            if (!istartsWith(value, "form-data") || name)
                malformed();
            name = parameter(value, "name");
            if (!name)
                malformed();
            filename = parameter(value, "filename").value_or("");
        }
        if (!name)
            malformed();
        body.remove_prefix(headEnd + 4);
        const auto end = body.find(next);
        if (end == std::string_view::npos)
            malformed();
        fields_.push_back({*name, body.substr(0, end), filename});
        body.remove_prefix(end + next.size());
    }
}

Form Form::read(const Request &req)
{
    Form form;
    const auto type = req.headerValue("Content-Type");
    if (istartsWith(type, "multipart/form-data")) {
        const auto boundary = parameter(type, "boundary");
        if (!boundary || boundary->empty() || boundary->size() > 200) {
            if (!req.body.empty())
                malformed();
            return form;
        }
        form.readMultipart(req.body, *boundary);
    } else if (istartsWith(type, "application/x-www-form-urlencoded")) {
        std::string_view body = req.body;
        while (!body.empty()) {
            const auto amp = body.find('&');
            const auto pair = body.substr(0, amp);
            body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
            if (pair.empty())
                continue;
            const auto eq = pair.find('=');
            const auto name = formDecode(pair.substr(0, eq));
            form.owned_.push_back(eq == std::string_view::npos ? std::string() : formDecode(pair.substr(eq + 1)));
            form.fields_.push_back({name, form.owned_.back(), {}});
        }
    } else if (!req.body.empty()) {
        throw HttpError(415, "The request body must be multipart/form-data.");
    }
    return form;
}

std::optional<std::string> Form::text(const std::string &name, bool multiline) const
{
    const Field *found = nullptr;
    for (const auto &f : fields_) {
        if (f.name != name)
            continue;
        if (found)
            refuse("The " + name + " field must be sent only once.");
        found = &f;
    }
    if (!found)
        return std::nullopt;
    const std::string value(found->value);
    if (!isValidUtf8(value))
        refuse("The " + name + " field must be UTF-8 text.");
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        const bool allowed = u >= 0x20 || (multiline && (c == '\n' || c == '\r' || c == '\t'));
        if (!allowed || u == 0x7F)
            refuse("The " + name + " field must not contain control characters.");
    }
    return value;
}

std::string Form::required(const std::string &name, size_t maxLength, bool multiline) const
{
    auto value = text(name, multiline);
    if (!value || isBlank(*value))
        refuse("The " + name + " field is required.");
    if (characterCount(*value) > maxLength)
        refuse("The " + name + " field must not be longer than " + std::to_string(maxLength) + " characters.");
    return *value;
}

std::optional<std::string> Form::optional(const std::string &name, size_t maxLength) const
{
    auto value = text(name);
    if (!value || value->empty())
        return std::nullopt;
    if (characterCount(*value) > maxLength)
        refuse("The " + name + " field must not be longer than " + std::to_string(maxLength) + " characters.");
    return value;
}

std::int64_t Form::requiredInteger(const std::string &name, std::int64_t min, std::int64_t max) const
{
    const auto value = text(name);
    if (!value || value->empty())
        refuse("The " + name + " field is required.");
    std::int64_t n = 0;
    const auto *begin = value->data();
    const auto *end = begin + value->size();
    const auto [ptr, ec] = std::from_chars(begin, end, n);
    if (ec != std::errc() || ptr != end || *begin == '+')
        refuse("The " + name + " field must be a whole number.");
    if (n < min || n > max)
        refuse("The " + name + " field must be between " + std::to_string(min) + " and " + std::to_string(max) + ".");
    return n;
}

std::vector<Form::File> Form::files(const std::string &name) const
{
    std::vector<File> out;
    for (const auto &f : fields_)
        if (f.name == name)
            out.push_back({f.value, f.filename});
    return out;
}

std::vector<std::string> Form::names() const
{
    std::vector<std::string> out;
    for (const auto &f : fields_)
        out.push_back(f.name);
    return out;
}

} // namespace presentia::server
