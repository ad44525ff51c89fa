#pragma once
// Shared by the record tests: JSON from test text, and how a decoding failed.
#include "Support/errors.h"
#include "Support/json.h"

#include <QByteArray>
#include <QString>
#include <functional>

inline Json parse(const QByteArray &text) { return Json::parse(text.toStdString()); }

inline QString q(const std::string &s) { return QString::fromStdString(s); }

// "TypeError: ...", "FormatError: ..." or "none" when decoding succeeded.
inline QString failureOf(const std::function<void()> &decode)
{
    try {
        decode();
    } catch (const TypeError &e) {
        return QStringLiteral("TypeError: ") + e.what();
    } catch (const FormatError &e) {
        return QStringLiteral("FormatError: ") + e.what();
    }
    return QStringLiteral("none");
}
