#pragma once

#include "timeutil.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace presentia::server {

// Signed releases of the desktop program: the files under DIR/releases, their Ed25519
// signatures, and the appcast that offers them.
struct Release {
    std::string version;
    std::string file; // name under DIR/releases/files
    std::int64_t length = 0;
    std::string signature; // base64 Ed25519 over the whole file
    std::string notes;
    std::int64_t publishedAt = 0; // Unix seconds
};

// The signing key pair made by "release-key": DIR/releases/signing-key.pem (owner only).
std::filesystem::path releaseKeyPath(const std::filesystem::path &dataDir);
// Makes the key pair unless it exists; returns the public key as base64 of its 32 bytes.
std::string ensureReleaseKey(const std::filesystem::path &dataDir);
// The public key (base64 of 32 bytes) of a PEM private key file; throws when it is not Ed25519.
std::string releasePublicKey(const std::filesystem::path &keyFile);

// Signs `file` with the key, copies it under the data folder and records it. Throws
// std::invalid_argument for bad input and std::runtime_error when the disk fails.
Release publishRelease(const std::filesystem::path &dataDir, const std::filesystem::path &file,
                       const std::string &version, const std::string &notes, const std::filesystem::path &keyFile,
                       TimePoint now);

// Every release, newest version first.
std::vector<Release> releases(const std::filesystem::path &dataDir);
// The bytes of a published file; nullopt for any name that is not one.
std::optional<std::string> releaseFile(const std::filesystem::path &dataDir, const std::string &name);
// Where a published file is kept; nullopt for any name that is not one.
std::optional<std::filesystem::path> releaseFilePath(const std::filesystem::path &dataDir, const std::string &name);

// The RSS 2.0 appcast of every release, enclosures under `baseUrl` + "/releases/".
std::string appcastXml(const std::filesystem::path &dataDir, const std::string &baseUrl);
// "/api/get-application" from the newest release: its file's address, and active when it is
// later than `running`. Nullopt without releases.
std::optional<nlohmann::json> releaseApplicationAnswer(const std::filesystem::path &dataDir, const std::string &running,
                                                       const std::string &baseUrl);
// "https://" and the Host the client asked for when it is a plain host[:port], else loopback.
std::string requestBaseUrl(const std::string &hostHeader, int port);

} // namespace presentia::server
