#pragma once
#include <QString>

#include <chrono>
#include <stdexcept>

// Every way the pairing cipher can fail: no or malformed key, text that is not ours, a code
// that was altered or is too old. Deliberately not the page-level exception: a bad scan is
// ignored, not shown.
class PairingCipherError : public std::runtime_error {
public:
    explicit PairingCipherError(const std::string &what) : std::runtime_error(what) {}
};

// The pairing payload cipher shared by the desktop (shows the code) and the phone (reads it).
// The code carries a live session token and sits on screen, so it is sealed with AES-256-GCM
// under the installation's `pairingKey` setting: any change to any byte fails to open. The
// time it was made travels inside the seal, so a photo of the screen stops working soon.
// Text form: Base64( nonce (12) | cipher text of (made-at ms since the epoch, 8 bytes
// big-endian | UTF-8 text) | tag (16) ).
class EncryptionDecryption {
public:
    EncryptionDecryption() = delete;

    static constexpr int kKeyBytes = 32;
    // Nonce, made-at stamp and tag around the text.
    static constexpr int kOverheadBytes = 12 + 8 + 16;
    // How far the reading side's clock may be from the making side's, either way.
    static constexpr std::chrono::minutes kMaxAge{2};

    // Seals `text` stamped with the clock's now. Throws PairingCipherError when no usable
    // key is set.
    static QString encryptMessage(const QString &text);
    // Throws PairingCipherError on a missing key, text that is not standard Base64, a code that
    // does not open with the key (altered, or another installation's), or one made more than
    // kMaxAge before or after the clock's now. Malformed UTF-8 decodes with replacement
    // characters.
    static QString decryptMessage(const QString &text);
};
