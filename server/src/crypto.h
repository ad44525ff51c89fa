#pragma once

#include <string>
#include <string_view>

namespace presentia::server {

// Lowercase hex of `bytes` bytes from the OpenSSL random source; throws when it fails.
std::string randomHex(size_t bytes);

std::string sha256Hex(std::string_view data);

// A fresh sign-in ID such as "K7QM-3XPA-9FDR-TWZE": 80 random bits, no look-alike characters.
std::string newUniqueId();

// Bearer tokens are 256-bit random values in hex; only their hashes are kept.
inline constexpr size_t kTokenBytes = 32;
bool looksLikeToken(std::string_view text);

} // namespace presentia::server
