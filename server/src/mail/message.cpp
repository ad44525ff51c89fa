#include "mail/message.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace presentia::server::mail {

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8
                           | (unsigned char)bytes[i + 2];
        out += kBase64[v >> 18 & 63];
        out += kBase64[v >> 12 & 63];
        out += kBase64[v >> 6 & 63];
        out += kBase64[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16;
        out += kBase64[v >> 18 & 63];
        out += kBase64[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += kBase64[v >> 18 & 63];
        out += kBase64[v >> 12 & 63];
        out += kBase64[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// Length of the UTF-8 sequence that starts with this byte; 1 for a stray byte.
size_t sequenceLength(unsigned char c)
{
    if (c >= 0xf0 && c < 0xf8)
        return 4;
    if (c >= 0xe0)
        return c < 0xf0 ? 3 : 1;
    if (c >= 0xc0)
        return 2;
    return 1;
}

std::string rfc5322Date(TimePoint t)
{
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

} // namespace

bool plainAddress(std::string_view a)
{
    if (a.empty() || a.size() > 254)
        return false;
    const auto at = a.find('@');
    if (at == 0 || at == std::string_view::npos || at + 1 >= a.size() || a.find('@', at + 1) != std::string_view::npos)
        return false;
    for (const unsigned char c : a)
        if (c <= 0x20 || c >= 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == ':' || c == '"' || c == '('
            || c == ')' || c == '[' || c == ']' || c == '\\')
            return false;
    return true;
}

std::string encodedSubject(std::string_view subject)
{
    std::string clean;
    bool ascii = true;
    for (const unsigned char c : subject) {
        if (c < 0x20 || c == 0x7f)
            clean += ' ';
        else
            clean += char(c);
        ascii = ascii && c < 0x80;
    }
    // "=?" would read as the start of an encoded word.
    if (ascii && clean.find("=?") == std::string::npos && clean.size() <= 900)
        return clean;
    // Encoded words of at most 45 bytes of text (60 characters of base64), each whole UTF-8
    // characters, on lines of their own.
    std::string out;
    size_t i = 0;
    while (i < clean.size()) {
        size_t end = i;
        while (end < clean.size()) {
            const auto n = std::min(sequenceLength((unsigned char)clean[end]), clean.size() - end);
            if (end + n - i > 45)
                break;
            end += n;
        }
        if (end == i)
            end = i + 1;
        out += (out.empty() ? "" : "\r\n ") + std::string("=?UTF-8?B?") + base64(clean.substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

std::string formatMessage(const std::string &from, const std::string &to, std::string_view subject,
                          std::string_view body, TimePoint date, const std::string &messageId)
{
    if (!plainAddress(from) || !plainAddress(to))
        throw std::invalid_argument("not a plain mail address");
    std::string id;
    for (const char c : messageId)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '-')
            id += c;
    const auto domain = from.substr(from.find('@') + 1);
    std::string m;
    m += "From: " + from + "\r\n";
    m += "To: " + to + "\r\n";
    m += "Subject: " + encodedSubject(subject) + "\r\n";
    m += "Date: " + rfc5322Date(date) + "\r\n";
    m += "Message-ID: <" + id + "@" + domain + ">\r\n";
    m += "Auto-Submitted: auto-generated\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=utf-8\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    // Line breaks of the body as CRLF before encoding, as text/plain wants them.
    std::string text;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r')
            continue;
        if (body[i] == '\n')
            text += "\r\n";
        else
            text += body[i];
    }
    const auto encoded = base64(text);
    for (size_t i = 0; i < encoded.size(); i += 76)
        m += encoded.substr(i, 76) + "\r\n";
    return m;
}

} // namespace presentia::server::mail
