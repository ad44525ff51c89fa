#pragma once
#include <QString>
#include <QCoro/QCoroTask>

#include <memory>

class ProcessRunner;

// Starting the program when the user logs in.
class LaunchAtLogin {
public:
    virtual ~LaunchAtLogin() = default;
    virtual void setup(const QString &appName, const QString &appPath) = 0;
    virtual QCoro::Task<bool> isEnabled() = 0;
    virtual QCoro::Task<void> enable() = 0;
};

// Linux: an XDG autostart entry under $XDG_CONFIG_HOME/autostart.
class XdgAutostart : public LaunchAtLogin {
public:
    void setup(const QString &appName, const QString &appPath) override;
    QCoro::Task<bool> isEnabled() override;
    QCoro::Task<void> enable() override;
    QString entryPath() const;
    // The entry's text for the program set up.
    QByteArray entryText() const;
    // The Exec value for a path, quoted by the desktop-entry rules.
    static QString execLine(const QString &appPath);
    // The TryExec value for a path: the path itself, with the desktop-entry string escapes.
    static QString tryExecLine(const QString &appPath);
    // True when the program at appPath is an installed one: <prefix>/bin/<name> with its
    // desktop entry in <prefix>/share/applications.
    static bool isInstalled(const QString &appPath);

private:
    QString _name, _path;
};

// macOS: a login item added through System Events with osascript. It cannot be asked
// cheaply whether the item exists, so it counts as enabled once added in this run.
class MacLoginItem : public LaunchAtLogin {
public:
    explicit MacLoginItem(std::shared_ptr<ProcessRunner> runner);
    void setup(const QString &appName, const QString &appPath) override;
    QCoro::Task<bool> isEnabled() override;
    // Runs "osascript -e <script>" and prints the command's error output.
    QCoro::Task<void> enable() override;

private:
    std::shared_ptr<ProcessRunner> _runner;
    bool _added = false;
};

// The run's launch-at-login facility: the login item on macOS, the autostart entry on other
// systems, set up for this program. Tests put their own in place.
std::shared_ptr<LaunchAtLogin> launchAtLogin();
void setLaunchAtLogin(std::shared_ptr<LaunchAtLogin> login);

// Registers the program to start at login unless it already is. Never throws: starting at
// login is a convenience, so a failure (read-only home, full disk, no osascript) is logged
// once and the program goes on. Returns whether the program is registered afterwards.
QCoro::Task<bool> enableAutoLaunch();
QCoro::Task<bool> enableAutoLaunch(std::shared_ptr<LaunchAtLogin> login);
