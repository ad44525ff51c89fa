#include "support/reference_service.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>

#include <csignal>
#include <sys/prctl.h>

QString testSourceDir() { return qEnvironmentVariable("PRESENTIA_TEST_SOURCE_DIR"); }
QString testBinaryDir() { return qEnvironmentVariable("PRESENTIA_TEST_BINARY_DIR"); }

ReferenceService::ReferenceService(const QString &dataDir) : _dataDir(dataDir) { QDir().mkpath(_dataDir); }

ReferenceService::~ReferenceService()
{
    if (_process.state() != QProcess::NotRunning) {
        _process.terminate();
        // A process still running after 10 seconds is killed by QProcess's own destructor.
        _process.waitForFinished(10000);
    }
}

QString ReferenceService::program()
{
    const QString path = testBinaryDir() + QStringLiteral("/server/presentia-server");
    return QFileInfo(path).isExecutable() ? path : QString();
}

QString ReferenceService::admin(const QStringList &arguments, const QByteArray &input) const
{
    QProcess p;
    p.start(program(), arguments);
    if (!input.isEmpty())
        p.write(input);
    // Closed even without input, so a command reading standard input sees its end.
    p.closeWriteChannel();
    // A program that could not be started also fails here, as waitForFinished() returns false.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << "admin command failed:" << arguments.value(0) << p.readAllStandardError();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void ReferenceService::stop()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.terminate();
    if (!_process.waitForFinished(10000)) {
        _process.kill();
        _process.waitForFinished(10000);
    }
}

bool ReferenceService::start()
{
    if (_port.isEmpty()) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        _port = QString::number(probe.serverPort());
    }
    const QString port = _port;
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Gone with the test: a test that crashes must not leave a service holding its output open.
    _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    _process.start(program(), {"serve", "--data", _dataDir, "--port", port});
    if (!_process.waitForStarted())
        return false;
    if (QProcess::execute(program(), {"wait-ready", "--data", _dataDir, "--port", port, "--timeout", "15"}) != 0)
        return false;
    _baseUrl = QStringLiteral("https://127.0.0.1:") + port;
    return true;
}
