#pragma once
#include <QString>
#include <stdexcept>

// Every way the pairing cipher can fail: no or malformed key, text that is not ours.
// Deliberately not the page-level exception: a bad scan is ignored, not shown.
class PairingCipherError : public std::runtime_error {
public:
    explicit PairingCipherError(const std::string &what) : std::runtime_error(what) {}
};

// The pairing payload cipher shared by the desktop (shows the code) and the phone (reads it).
// AES-256 in counter mode over PKCS#7-padded UTF-8, as standard Base64. The key is the
// installation's `pairingKey` setting, so both layouts of one installation can read each
// other. Each message starts its counter at fresh random bytes, sent in front of the cipher
// text: one key stream per message, so two codes never share a key stream.
// Text form: Base64( counter start (16 bytes) | cipher text (padded length) ).
class EncryptionDecryption {
public:
    EncryptionDecryption() = delete;

    static constexpr int kKeyBytes = 32;
    static constexpr int kBlockBytes = 16;

    // Throws PairingCipherError when no usable key is set.
    static QString encryptMessage(const QString &text);
    // Throws PairingCipherError on a missing key, text that is not standard Base64, a wrong
    // length or bad padding. Malformed UTF-8 decodes with replacement characters.
    static QString decryptMessage(const QString &text);
};
