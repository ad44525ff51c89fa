#include "Support/launch_at_login.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <stdexcept>

void XdgAutostart::setup(const QString &appName, const QString &appPath)
{
    _name = appName;
    _path = appPath;
}

QString XdgAutostart::entryPath() const
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QString file = _name.toLower();
    file.remove(QRegularExpression(QStringLiteral("[^a-z0-9_-]")));
    return base + QStringLiteral("/autostart/") + (file.isEmpty() ? QStringLiteral("presentia") : file) + QStringLiteral(".desktop");
}

QString XdgAutostart::execLine(const QString &appPath)
{
    QString quoted;
    for (const QChar c : appPath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // A literal % must be doubled in Exec.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QCoro::Task<bool> XdgAutostart::isEnabled()
{
    QFile f(entryPath());
    if (!f.open(QIODevice::ReadOnly))
        co_return false;
    co_return f.readAll().contains(("Exec=" + execLine(_path)).toUtf8());
}

QCoro::Task<void> XdgAutostart::enable()
{
    const QString path = entryPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    const QByteArray entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nX-GNOME-Autostart-enabled=true\n")
                                 .arg(_name, execLine(_path))
                                 .toUtf8();
    if (!f.open(QIODevice::WriteOnly) || f.write(entry) != entry.size() || !f.commit())
        throw std::runtime_error("cannot write the autostart entry " + path.toStdString());
    co_return;
}
