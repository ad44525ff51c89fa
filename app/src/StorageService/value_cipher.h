#pragma once
#include <QByteArray>
#include <optional>

// AES-256-GCM for single values. Sealed form: 12-byte nonce | cipher text | 16-byte tag.
// The associated data binds a value to its key, so values cannot be swapped between keys.
namespace ValueCipher {
constexpr int kKeyBytes = 32;
QByteArray randomBytes(int count); // OpenSSL's CSPRNG; throws std::runtime_error on failure
QByteArray seal(const QByteArray &key, const QByteArray &plain, const QByteArray &aad);
std::optional<QByteArray> open(const QByteArray &key, const QByteArray &sealed, const QByteArray &aad);
} // namespace ValueCipher
