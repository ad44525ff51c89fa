#pragma once
// A TLS relay in front of a real service, for what a network does to a program: it counts the
// connections (each with its handshake) that the program opens, records every request line
// that passes, and can cut a connection once the service has answered a chosen request, so that
// the answer never arrives although the service has acted on the request.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QString>
#include <QStringList>

class TlsRelay : public QObject {
    Q_OBJECT
public:
    // Serves with the service's own certificate and key (PEM files) and reaches the service on
    // 127.0.0.1:`upstreamPort`, trusting `caFile`.
    TlsRelay(quint16 upstreamPort, const QString &certificateFile, const QString &keyFile, const QString &caFile,
             QObject *parent = nullptr);
    ~TlsRelay() override;

    // "https://127.0.0.1:<port>"
    QString baseUrl() const;
    int connections() const { return _connections; }
    // "POST /api/officeIn", in arrival order.
    QStringList requestLines() const { return _requestLines; }
    int count(const QString &requestLine) const { return static_cast<int>(_requestLines.count(requestLine)); }
    // The next request whose line is `requestLine` reaches the service; its answer does not
    // reach the program: the connection is cut instead.
    void cutAfterAnswer(const QString &requestLine) { _cut = requestLine; }

private:
    struct Pair;
    void relay(QSslSocket *client);

    QSslServer _server;
    quint16 _upstreamPort;
    QList<QSslCertificate> _trust;
    int _connections = 0;
    QStringList _requestLines;
    QString _cut;
};
