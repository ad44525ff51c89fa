#include "commands.h"
#include "server_harness.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <openssl/evp.h>

#include <memory>
#include <sstream>
#include <sys/stat.h>

using namespace presentia::server;
using namespace presentia::server::testing;

namespace {

struct Outcome {
    int code = 0;
    std::string out, err;
};

Outcome command(const std::vector<std::string> &args)
{
    std::ostringstream out, err;
    const int code = runCommand(args, out, err);
    return {code, out.str(), err.str()};
}

QString lineValue(const std::string &text, const QString &key)
{
    for (const QString &line : QString::fromStdString(text).split(QLatin1Char('\n')))
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    return {};
}

bool verify(const QString &publicKeyBase64, const QByteArray &message, const QString &signatureBase64)
{
    const QByteArray key = QByteArray::fromBase64(publicKeyBase64.toLatin1());
    const QByteArray sig = QByteArray::fromBase64(signatureBase64.toLatin1());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                                    size_t(key.size())),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!pkey || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(sig.constData()), size_t(sig.size()),
                            reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()))
           == 1;
}

struct FeedEntry {
    QString version, notes, url, signature;
    qint64 length = -1;
};

QList<FeedEntry> readFeed(const QByteArray &xml)
{
    const QString sparkle = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");
    QList<FeedEntry> out;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        r.readNext();
        if (!r.isStartElement())
            continue;
        if (r.name() == QLatin1String("item"))
            out.append(FeedEntry{});
        else if (!out.isEmpty() && r.name() == QLatin1String("version") && r.namespaceUri() == sparkle)
            out.last().version = r.readElementText();
        else if (!out.isEmpty() && r.name() == QLatin1String("description"))
            out.last().notes = r.readElementText();
        else if (!out.isEmpty() && r.name() == QLatin1String("enclosure")) {
            out.last().url = r.attributes().value(QLatin1String("url")).toString();
            out.last().length = r.attributes().value(QLatin1String("length")).toLongLong();
            out.last().signature = r.attributes().value(sparkle, QLatin1String("edSignature")).toString();
        }
    }
    return r.hasError() ? QList<FeedEntry>() : out;
}

} // namespace

class TestServerReleases : public QObject {
    Q_OBJECT
    QTemporaryDir _files;

    QString package(const QString &name, const QByteArray &bytes)
    {
        const QString path = _files.path() + QLatin1Char('/') + name;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(bytes);
        return path;
    }

private Q_SLOTS:
    void releaseKeyIsMadeOnceAndKeptPrivate()
    {
        ServerHarness h;
        const Outcome first = command({"release-key", "--data", h.dataDir().toStdString()});
        QCOMPARE(first.code, 0);
        const QString key = lineValue(first.out, QStringLiteral("updatePublicKey"));
        QCOMPARE(QByteArray::fromBase64(key.toLatin1()).size(), 32);
        const Outcome second = command({"release-key", "--data", h.dataDir().toStdString()});
        QCOMPARE(lineValue(second.out, QStringLiteral("updatePublicKey")), key);
        struct stat st {};
        QCOMPARE(::stat(lineValue(first.out, QStringLiteral("key")).toLocal8Bit().constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
    }

    // What a client does: read the feed, fetch the enclosure, check it with the printed key.
    void publishedReleaseVerifiesAndATamperedFileDoesNot()
    {
        ServerHarness h;
        const std::string data = h.dataDir().toStdString();
        const QString key = lineValue(command({"release-key", "--data", data}).out, QStringLiteral("updatePublicKey"));
        const QString keyFile = h.dataDir() + QStringLiteral("/releases/signing-key.pem");
        const QByteArray bytes = QByteArray("!<arch>\n") + QByteArray(40000, 'b');
        const Outcome published = command({"publish-release", "--data", data, "--file",
                                           package(QStringLiteral("presentia_1.1.0_amd64.deb"), bytes).toStdString(),
                                           "--version", "1.1.0", "--notes", "Faster <start> & more", "--key",
                                           keyFile.toStdString()});
        QCOMPARE(published.code, 0);
        QVERIFY(command({"publish-release", "--data", data, "--file",
                         package(QStringLiteral("old.deb"), "old").toStdString(), "--version", "1.0.9", "--notes", "",
                         "--key", keyFile.toStdString()})
                    .code
                == 0);

        const Reply feed = h.get(QStringLiteral("/appcast.xml"));
        QCOMPARE(feed.status, 200);
        QCOMPARE(feed.contentType, QByteArray("application/rss+xml"));
        const QList<FeedEntry> items = readFeed(feed.body);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0].version, QStringLiteral("1.1.0")); // newest first
        QCOMPARE(items[0].notes, QStringLiteral("Faster <start> & more"));
        QCOMPARE(items[0].length, qint64(bytes.size()));
        const QUrl enclosure(items[0].url);
        QCOMPARE(enclosure.scheme(), QStringLiteral("https"));
        QCOMPARE(enclosure.port(), h.port());
        const Reply file = h.client().get(enclosure);
        QCOMPARE(file.status, 200);
        QCOMPARE(file.body, bytes);
        QVERIFY(verify(key, file.body, items[0].signature));

        // A byte changed on the service's disk: the same signature no longer holds.
        const QString stored = h.dataDir() + QStringLiteral("/releases/files/")
                               + enclosure.path().section(QLatin1Char('/'), -1);
        QFile f(stored);
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.seek(100);
        f.write("X");
        f.close();
        const Reply tampered = h.client().get(enclosure);
        QCOMPARE(tampered.status, 200);
        QVERIFY(!verify(key, tampered.body, items[0].signature));

        // The server version check offers the newest release to an older client.
        const Reply app = h.post(QStringLiteral("/api/get-application"), {{"os", "2"}, {"version", "1.2"}});
        QCOMPARE(app.status, 200);
        QCOMPARE(app.json["active"], nlohmann::json(false)); // 1.2 is later than 1.1.0
        const Reply older = h.post(QStringLiteral("/api/get-application"), {{"os", "2"}, {"version", "1.0.7"}});
        QCOMPARE(older.json["active"], nlohmann::json(true));
        QCOMPARE(QString::fromStdString(older.json["url"].get<std::string>()), items[0].url);
    }

    void onlyPublishedFilesAreServed_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown") << "/releases/nothing.deb";
        QTest::newRow("the key") << "/releases/signing-key.pem";
        QTest::newRow("the index") << "/releases/releases.json";
        QTest::newRow("climbing") << "/releases/..%2Freleases.json";
    }
    void onlyPublishedFilesAreServed()
    {
        QFETCH(QString, path);
        ServerHarness h;
        command({"release-key", "--data", h.dataDir().toStdString()});
        const Reply r = h.client().get(
            QUrl(h.url(QStringLiteral("/")).toString(QUrl::RemovePath) + path, QUrl::TolerantMode));
        QCOMPARE(r.status, 404);
        QVERIFY(!r.body.contains("PRIVATE KEY"));
    }

    // Whoever can put a link in the releases folder makes the service neither serve another
    // file through it nor write through one.
    void linksInTheReleasesFolderLeadNowhere()
    {
        ServerHarness h;
        const std::string data = h.dataDir().toStdString();
        command({"release-key", "--data", data});
        const QString keyFile = h.dataDir() + QStringLiteral("/releases/signing-key.pem");
        const QString files = h.dataDir() + QStringLiteral("/releases/files/");
        QVERIFY(QDir().mkpath(files));
        // Links at the names the old temporary files had: a write through them would replace
        // the victim's bytes.
        const QString victim = _files.path() + QStringLiteral("/victim.txt");
        {
            QFile v(victim);
            QVERIFY(v.open(QIODevice::WriteOnly));
            v.write("untouched");
        }
        QVERIFY(QFile::link(victim, files + QStringLiteral("1.3.0-p.deb.tmp")));
        QVERIFY(QFile::link(victim, h.dataDir() + QStringLiteral("/releases/releases.json.tmp")));
        const QByteArray bytes = QByteArray("!<arch>\n") + QByteArray(5000, 'r');
        QCOMPARE(
            command({"publish-release", "--data", data, "--file", package(QStringLiteral("p.deb"), bytes).toStdString(),
                     "--version", "1.3.0", "--notes", "n", "--key", keyFile.toStdString()})
                .code,
            0);
        QFile v(victim);
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("untouched"));
        // No temporary file is left beside the published one.
        QCOMPARE(QDir(files).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("1.3.0-p.deb"), QStringLiteral("1.3.0-p.deb.tmp")}));
        const QUrl url = h.url(QStringLiteral("/releases/1.3.0-p.deb"));
        QCOMPARE(h.client().get(url).body, bytes);

        // The published file replaced by a link to the signing key: not served.
        QVERIFY(QFile::remove(files + QStringLiteral("1.3.0-p.deb")));
        QVERIFY(QFile::link(keyFile, files + QStringLiteral("1.3.0-p.deb")));
        const Reply linked = h.client().get(url);
        QCOMPARE(linked.status, 404);
        QVERIFY(!linked.body.contains("PRIVATE KEY"));
    }

    void badPublicationsAreRefused_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("goodKey");
        QTest::addColumn<bool>("file");
        QTest::newRow("version with a slash") << "1.0/../x" << true << true;
        QTest::newRow("version not starting with a digit") << "latest" << true << true;
        QTest::newRow("key that is no key") << "1.2.0" << false << true;
        QTest::newRow("no file") << "1.2.0" << true << false;
    }
    void badPublicationsAreRefused()
    {
        QFETCH(QString, version);
        QFETCH(bool, goodKey);
        QFETCH(bool, file);
        ServerHarness h;
        const std::string data = h.dataDir().toStdString();
        command({"release-key", "--data", data});
        const QString keyFile = goodKey ? h.dataDir() + QStringLiteral("/releases/signing-key.pem")
                                        : package(QStringLiteral("bad.pem"), "nope");
        const QString pkg = file ? package(QStringLiteral("p.deb"), "bytes")
                                 : _files.path() + QStringLiteral("/missing.deb");
        const Outcome o = command({"publish-release", "--data", data, "--file", pkg.toStdString(), "--version",
                                   version.toStdString(), "--notes", "n", "--key", keyFile.toStdString()});
        QCOMPARE(o.code, 2);
        QVERIFY(readFeed(h.get(QStringLiteral("/appcast.xml")).body).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestServerReleases)
#include "tst_server_releases.moc"
