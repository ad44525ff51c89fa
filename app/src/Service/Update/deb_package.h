#pragma once
#include <QByteArray>
#include <QString>

#include <optional>

// What a Debian package says about itself, read from its own bytes: the ar archive's
// control member (gzip or xz tar), its ./control file's Version field.
namespace DebPackage {
// The "Version" field; nullopt with `why` set when the bytes are no package we can read.
std::optional<QString> version(const QByteArray &deb, QString *why);
// The upstream part of a Debian version: no epoch ("2:"), no revision ("-1").
QString upstreamVersion(const QString &debianVersion);
} // namespace DebPackage
