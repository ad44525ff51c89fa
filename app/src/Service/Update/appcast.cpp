#include "Service/Update/appcast.h"
#include "Service/Update/version_compare.h"

#include <QXmlStreamReader>

namespace {
const QString kSparkle = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

bool isSparkle(const QXmlStreamReader &r, QLatin1String name)
{
    return r.namespaceUri() == kSparkle && r.name() == name;
}

bool isPlain(const QXmlStreamReader &r, QLatin1String name) { return r.namespaceUri().isEmpty() && r.name() == name; }

QDateTime parseDate(const QString &text)
{
    const QDateTime d = QDateTime::fromString(text.trimmed(), Qt::RFC2822Date);
    return d.isValid() ? d : QDateTime::fromString(text.trimmed(), Qt::ISODate);
}

void readEnclosure(const QXmlStreamReader &r, AppcastItem &item)
{
    const QXmlStreamAttributes a = r.attributes();
    item.url = QUrl(a.value(QLatin1String("url")).toString().trimmed(), QUrl::StrictMode);
    item.type = a.value(QLatin1String("type")).toString();
    bool ok = false;
    const qint64 length = a.value(QLatin1String("length")).toLongLong(&ok);
    if (ok && length >= 0)
        item.length = length;
    item.edSignature = a.value(kSparkle, QLatin1String("edSignature")).toString().trimmed();
    // Older feeds carry the versions on the enclosure.
    if (item.version.isEmpty())
        item.version = a.value(kSparkle, QLatin1String("version")).toString().trimmed();
    if (item.shortVersionString.isEmpty())
        item.shortVersionString = a.value(kSparkle, QLatin1String("shortVersionString")).toString().trimmed();
}

AppcastItem readItem(QXmlStreamReader &r)
{
    AppcastItem item;
    while (r.readNextStartElement()) {
        if (isPlain(r, QLatin1String("title")))
            item.title = r.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        else if (isSparkle(r, QLatin1String("version")))
            item.version = r.readElementText().trimmed();
        else if (isSparkle(r, QLatin1String("shortVersionString")))
            item.shortVersionString = r.readElementText().trimmed();
        else if (isPlain(r, QLatin1String("pubDate")))
            item.pubDate = parseDate(r.readElementText());
        else if (isPlain(r, QLatin1String("description")))
            item.description = r.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        else if (isSparkle(r, QLatin1String("releaseNotesLink")))
            item.releaseNotesLink = QUrl(r.readElementText().trimmed(), QUrl::StrictMode);
        else if (isPlain(r, QLatin1String("enclosure"))) {
            readEnclosure(r, item);
            r.skipCurrentElement();
        } else
            r.skipCurrentElement();
    }
    return item;
}
} // namespace

QString AppcastItem::displayVersion() const { return shortVersionString.isEmpty() ? version : shortVersionString; }

std::optional<Appcast> Appcast::parse(const QByteArray &xml)
{
    QXmlStreamReader r(xml);
    if (!r.readNextStartElement() || !isPlain(r, QLatin1String("rss")))
        return std::nullopt;
    Appcast feed;
    while (r.readNextStartElement()) {
        if (!isPlain(r, QLatin1String("channel"))) {
            r.skipCurrentElement();
            continue;
        }
        while (r.readNextStartElement()) {
            if (isPlain(r, QLatin1String("title")))
                feed.title = r.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            else if (isPlain(r, QLatin1String("item"))) {
                AppcastItem item = readItem(r);
                if (!item.version.isEmpty() && item.url.isValid() && !item.url.isEmpty())
                    feed.items.append(std::move(item));
            } else
                r.skipCurrentElement();
        }
    }
    // Read to the end, so a feed broken after its last item counts as not XML too.
    while (!r.atEnd())
        r.readNext();
    if (r.hasError())
        return std::nullopt;
    return feed;
}

std::optional<AppcastItem> newestUpdate(const QList<AppcastItem> &items, const QString &running)
{
    std::optional<AppcastItem> best;
    for (const AppcastItem &item : items) {
        if (compareVersions(item.version, running) <= 0)
            continue;
        if (!best || compareVersions(item.version, best->version) > 0)
            best = item;
    }
    return best;
}
