#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One release of an appcast: an RSS 2.0 item with Sparkle's elements.
struct AppcastItem {
    QString title;
    QString version;            // sparkle:version, compared with the running version
    QString shortVersionString; // sparkle:shortVersionString, shown to people
    QDateTime pubDate;
    QString description;   // release notes as text (may be HTML)
    QUrl releaseNotesLink; // sparkle:releaseNotesLink
    // The enclosure.
    QUrl url;
    std::optional<qint64> length;
    QString type;
    QString edSignature; // sparkle:edSignature, base64 as written; empty when absent

    // The version for people: the short version string, else the version.
    QString displayVersion() const;
};

struct Appcast {
    QString title;
    QList<AppcastItem> items; // in feed order; items without an enclosure URL or version are left out

    // Nullopt when the text is not well-formed XML with an <rss> root.
    static std::optional<Appcast> parse(const QByteArray &xml);
};

// The newest item (by version) newer than `running`; nullopt when there is none.
std::optional<AppcastItem> newestUpdate(const QList<AppcastItem> &items, const QString &running);
