#include "support/tls_relay.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>

#include <memory>
#include <stdexcept>

namespace {

QSslKey readKey(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("the relay cannot read its key");
    const QByteArray pem = f.readAll();
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem);
        if (!key.isNull())
            return key;
    }
    throw std::runtime_error("the relay's key is neither EC nor RSA");
}

} // namespace

// One program connection and its connection to the service.
struct TlsRelay::Pair {
    QPointer<QSslSocket> client;
    QPointer<QSslSocket> upstream;
    QByteArray toUpstream; // held until the service's handshake is done
    bool awaitingAnswer = false;
    bool cutThisAnswer = false;
};

TlsRelay::TlsRelay(quint16 upstreamPort, const QString &certificateFile, const QString &keyFile, const QString &caFile,
                   QObject *parent)
    : QObject(parent), _upstreamPort(upstreamPort), _trust(QSslCertificate::fromPath(caFile, QSsl::Pem))
{
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificateFile, QSsl::Pem);
    if (chain.isEmpty() || _trust.isEmpty())
        throw std::runtime_error("the relay has no certificate");
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(readKey(keyFile));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    _server.setSslConfiguration(config);
    if (!_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the relay could not listen on loopback");
    connect(&_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *s = _server.nextPendingConnection())
            relay(static_cast<QSslSocket *>(s));
    });
}

TlsRelay::~TlsRelay() = default;

QString TlsRelay::baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(_server.serverPort()); }

void TlsRelay::relay(QSslSocket *client)
{
    ++_connections;
    client->setParent(this);
    auto pair = std::make_shared<Pair>();
    pair->client = client;
    auto *upstream = new QSslSocket(this);
    pair->upstream = upstream;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(_trust);
    upstream->setSslConfiguration(config);

    const auto end = [pair] {
        if (pair->client)
            pair->client->abort();
        if (pair->upstream)
            pair->upstream->abort();
    };
    connect(client, &QSslSocket::readyRead, this, [this, pair] {
        const QByteArray bytes = pair->client->readAll();
        if (!pair->awaitingAnswer) {
            // HTTP/1.1 without pipelining: the program speaks again only after an answer.
            const QString line = QString::fromLatin1(bytes.left(bytes.indexOf(' ', bytes.indexOf(' ') + 1)));
            _requestLines << line;
            pair->cutThisAnswer = !_cut.isEmpty() && line == _cut;
            if (pair->cutThisAnswer)
                _cut.clear();
            pair->awaitingAnswer = true;
        }
        if (pair->upstream && pair->upstream->isEncrypted())
            pair->upstream->write(bytes);
        else
            pair->toUpstream += bytes;
    });
    connect(upstream, &QSslSocket::encrypted, this, [pair] {
        if (!pair->toUpstream.isEmpty())
            pair->upstream->write(std::exchange(pair->toUpstream, {}));
    });
    connect(upstream, &QSslSocket::readyRead, this, [pair, end] {
        const QByteArray bytes = pair->upstream->readAll();
        pair->awaitingAnswer = false;
        if (pair->cutThisAnswer) {
            end();
            return;
        }
        if (pair->client)
            pair->client->write(bytes);
    });
    connect(client, &QSslSocket::disconnected, this, end);
    connect(upstream, &QSslSocket::disconnected, this, end);
    connect(client, &QSslSocket::disconnected, client, &QObject::deleteLater);
    connect(upstream, &QSslSocket::disconnected, upstream, &QObject::deleteLater);
    upstream->connectToHostEncrypted(QStringLiteral("127.0.0.1"), _upstreamPort);
    if (client->bytesAvailable() > 0)
        Q_EMIT client->readyRead();
}
