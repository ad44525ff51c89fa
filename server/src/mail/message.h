#pragma once

// Mail as it goes on the wire: headers built only from checked addresses and encoded text, so no
// name or note can add a header; the body travels in base64, so no line of it can end the data.

#include "timeutil.h"

#include <string>
#include <string_view>

namespace presentia::server::mail {

// One plain address (local@domain, printable ASCII, nothing that could start another address or
// header), at most 254 characters.
bool plainAddress(std::string_view address);
// The subject as a header value: as it stands when it is printable ASCII, else RFC 2047
// encoded words of UTF-8; line breaks and other controls become spaces.
std::string encodedSubject(std::string_view subject);
// The whole message: From, To, Subject, Date, Message-ID and MIME headers, then the UTF-8 body in
// base64. Throws std::invalid_argument for an address that is not plain.
std::string formatMessage(const std::string &from, const std::string &to, std::string_view subject,
                          std::string_view body, TimePoint date, const std::string &messageId);

} // namespace presentia::server::mail
