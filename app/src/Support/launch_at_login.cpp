#include "Support/launch_at_login.h"
#include "Support/logging.h"
#include "Support/process_runner.h"
#include "constants/api_routes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>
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
    // Only lowercase ASCII letters, digits, _ and - survive, so "My App 2" gives myapp2.desktop. A
    // name with nothing left takes the fixed name below.
    file.remove(QRegularExpression(QStringLiteral("[^a-z0-9_-]")));
    return base + QStringLiteral("/autostart/") + (file.isEmpty() ? QStringLiteral("presentia") : file)
           + QStringLiteral(".desktop");
}

QString XdgAutostart::execLine(const QString &appPath)
{
    QString quoted;
    for (const QChar c : appPath) {
        // The string escapes apply before the quoting rules: a backslash takes four.
        if (c == QLatin1Char('\\'))
            quoted += QStringLiteral("\\\\\\");
        else if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // A literal % must be doubled in Exec.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString XdgAutostart::tryExecLine(const QString &appPath)
{
    // A plain string value: only the desktop-entry escapes apply, no quoting.
    QString escaped;
    for (const QChar c : appPath) {
        if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            escaped += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            escaped += QStringLiteral("\\r");
        else
            escaped += c;
    }
    return escaped;
}

bool XdgAutostart::isInstalled(const QString &appPath)
{
    const QFileInfo program(appPath);
    const QDir bin = program.absoluteDir();
    // For /usr/bin/tool the entry looked for is /usr/share/applications/tool.desktop. A program in
    // a folder not called bin stops here.
    if (bin.dirName() != QLatin1String("bin"))
        return false;
    return QFileInfo::exists(QDir::cleanPath(bin.absoluteFilePath(QStringLiteral("../share/applications/")
                                                                  + program.fileName() + QStringLiteral(".desktop"))));
}

QByteArray XdgAutostart::entryText() const
{
    // TryExec: once the program is removed, the session skips the entry instead of failing it.
    QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nTryExec=%2\nExec=%3\n")
                        .arg(_name, tryExecLine(_path), execLine(_path));
    // An installed program has its icon in the theme, under the program's name.
    if (isInstalled(_path))
        entry += QStringLiteral("Icon=%1\n").arg(QFileInfo(_path).fileName());
    entry += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return entry.toUtf8();
}

QCoro::Task<bool> XdgAutostart::isEnabled()
{
    QFile f(entryPath());
    if (!f.open(QIODevice::ReadOnly))
        co_return false;
    // An entry naming another place (an earlier build, another install) is written anew; one
    // for this program stays as it is, so a person's own changes to it (turned off) hold.
    const QByteArray text = f.readAll();
    co_return text.contains(("\nExec=" + execLine(_path) + "\n").toUtf8())
        && text.contains(("\nTryExec=" + tryExecLine(_path) + "\n").toUtf8());
}

QCoro::Task<void> XdgAutostart::enable()
{
    const QString path = entryPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray entry = entryText();
    // An entry of this program from before TryExec was written keeps the person's changes and
    // gains the line.
    if (QFile old(path); old.open(QIODevice::ReadOnly)) {
        const QByteArray text = old.readAll();
        const QByteArray exec = ("\nExec=" + execLine(_path) + "\n").toUtf8();
        if (const qsizetype at = text.indexOf(exec); at >= 0 && !text.contains("\nTryExec=")) {
            entry = text;
            entry.insert(at + 1, ("TryExec=" + tryExecLine(_path) + "\n").toUtf8());
        }
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(entry) != entry.size() || !f.commit())
        throw std::runtime_error("cannot write the autostart entry " + path.toStdString() + ": "
                                 + f.errorString().toStdString());
    co_return;
}

MacLoginItem::MacLoginItem(std::shared_ptr<ProcessRunner> runner) : _runner(std::move(runner)) {}

// Name and path go unused because enable() runs a fixed script.
void MacLoginItem::setup(const QString &, const QString &) {}

QCoro::Task<bool> MacLoginItem::isEnabled() { co_return _added; }

QCoro::Task<void> MacLoginItem::enable()
{
    // Built before the co_await: GCC 12 mishandles a braced list inside one.
    const QStringList arguments{QStringLiteral("-e"), ApiRoutes::loginItemScript};
    const ProcessResult result = co_await _runner->run(ApiRoutes::loginItemProgram, arguments);
    // Logged before the check, so the command's own message is there when the exception is thrown.
    qCInfo(lcApp).noquote() << QString::fromUtf8(result.standardError);
    if (!result.started || result.crashed || result.exitCode != 0)
        throw std::runtime_error("osascript could not add the login item");
    // Reached only on success; after a failure the next call tries again.
    _added = true;
}

namespace {
std::shared_ptr<LaunchAtLogin> &loginSlot()
{
    static std::shared_ptr<LaunchAtLogin> login;
    return login;
}
} // namespace

std::shared_ptr<LaunchAtLogin> launchAtLogin()
{
    auto &login = loginSlot();
    // Built on first use, so the application name must be set by then. A facility put in place by
    // setLaunchAtLogin() is returned as it is, without a setup() call; setting null makes the next
    // call build a new one.
    if (!login) {
        if (QSysInfo::productType() == QLatin1String("macos"))
            login = std::make_shared<MacLoginItem>(processRunner());
        else
            login = std::make_shared<XdgAutostart>();
        login->setup(QCoreApplication::applicationName(), QCoreApplication::applicationFilePath());
    }
    return login;
}

void setLaunchAtLogin(std::shared_ptr<LaunchAtLogin> login) { loginSlot() = std::move(login); }

QCoro::Task<bool> enableAutoLaunch() { return enableAutoLaunch(launchAtLogin()); }

// The task keeps its own shared pointer, so the facility outlives each suspension even if the slot
// is changed meanwhile.
QCoro::Task<bool> enableAutoLaunch(std::shared_ptr<LaunchAtLogin> login)
{
    try {
        if (co_await login->isEnabled())
            co_return true;
        co_await login->enable();
        co_return true;
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Start at login is not set up:" << e.what();
    }
    co_return false;
}
