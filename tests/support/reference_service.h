#pragma once
// The reference service as an installation runs it: the built program in its own process on a
// free loopback port, its data in a folder of the test's, set up by its own commands. It stops
// with the object.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// The folders CTest hands the tests (PRESENTIA_TEST_SOURCE_DIR, PRESENTIA_TEST_BINARY_DIR).
QString testSourceDir();
QString testBinaryDir();

class ReferenceService {
public:
    explicit ReferenceService(const QString &dataDir);
    ~ReferenceService();
    ReferenceService(const ReferenceService &) = delete;
    ReferenceService &operator=(const ReferenceService &) = delete;

    // The built service program, or empty when it is not built.
    static QString program();

    // One administration command: its standard output, trimmed; empty (and a warning) when it fails.
    QString admin(const QStringList &arguments, const QByteArray &input = {}) const;
    // The TLS files of the data folder; the CA file clients trust, or empty.
    QString setUpTls() { return admin({"init-tls", "--data", _dataDir}); }
    // Serves on a free port until the object goes; false unless it answers within 15 s. After
    // a stop it serves again on the port it had.
    bool start();
    // Ends the service process, as a shutdown of the machine it runs on would.
    void stop();

    const QString &dataDir() const { return _dataDir; }
    // The serving process (for signals), 0 when it is not running.
    qint64 processId() const { return _process.processId(); }
    quint16 port() const { return static_cast<quint16>(_baseUrl.section(QLatin1Char(':'), -1).toUInt()); }
    const QString &baseUrl() const { return _baseUrl; }

private:
    QString _dataDir;
    QString _baseUrl;
    QString _port;
    QProcess _process;
};
