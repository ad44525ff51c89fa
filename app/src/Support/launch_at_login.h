#pragma once
#include <QString>
#include <QCoro/QCoroTask>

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
    // The Exec value for a path, quoted by the desktop-entry rules.
    static QString execLine(const QString &appPath);

private:
    QString _name, _path;
};
