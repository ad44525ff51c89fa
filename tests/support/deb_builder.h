#pragma once
// A real Debian package made for one test by dpkg-deb, so the update component reads the
// very format the release service publishes.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The bytes of a package "presentia" of `version`; `compression` is dpkg-deb's -Z value
// (gzip, xz or none). Empty when dpkg-deb fails or is missing.
inline QByteArray buildDeb(const QString &version, const QString &compression = QStringLiteral("gzip"))
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    if (!QDir().mkpath(root + QStringLiteral("/DEBIAN"))
        || !QDir().mkpath(root + QStringLiteral("/usr/share/doc/presentia")))
        return {};
    QFile control(root + QStringLiteral("/DEBIAN/control"));
    if (!control.open(QIODevice::WriteOnly))
        return {};
    control.write("Package: presentia\nVersion: " + version.toUtf8()
                  + "\nArchitecture: all\nMaintainer: Tests <tests@presentia.example>\n"
                    "Description: update test package\n A package made for one test.\n");
    control.close();
    QFile note(root + QStringLiteral("/usr/share/doc/presentia/note"));
    if (!note.open(QIODevice::WriteOnly))
        return {};
    note.write(QByteArray(4000, 'n'));
    note.close();
    const QString out = dir.filePath(QStringLiteral("out.deb"));
    QProcess dpkg;
    dpkg.start(QStringLiteral("dpkg-deb"), {QStringLiteral("-Z") + compression, QStringLiteral("--root-owner-group"),
                                            QStringLiteral("--build"), root, out});
    if (!dpkg.waitForFinished(60000) || dpkg.exitStatus() != QProcess::NormalExit || dpkg.exitCode() != 0)
        return {};
    QFile deb(out);
    return deb.open(QIODevice::ReadOnly) ? deb.readAll() : QByteArray();
}
