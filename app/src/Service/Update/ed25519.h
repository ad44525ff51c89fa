#pragma once
#include <QByteArray>

// Ed25519 signatures through OpenSSL: a 32-byte public key, a 64-byte signature over the
// whole message. Anything malformed verifies false.
bool verifyEd25519(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);
