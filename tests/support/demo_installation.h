#pragma once
// A program installed as the demo office's computers are, for the tests that run the real program
// against the reference service: its settings file and the answers a person gives its dialogs.
#include "Dialogs/advance_leaves.h"
#include "Dialogs/modal_dialog.h"
#include "Ui/ReusableWidgets/permission_dialog.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStringList>
#include <QTest>

// Where scripts/demo-office.nmea puts the computer.
inline constexpr double kOfficeLatitude = 31.4697;
inline constexpr double kOfficeLongitude = 74.2728;

// A fresh installation's pairing key: 32 random bytes as Base64.
inline QString newPairingKey()
{
    QByteArray key(32, Qt::Uninitialized);
    for (char &c : key)
        c = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(key.toBase64());
}

// The settings file an installation reads: both services at baseUrl, the office's position
// replayed from the demo log.
inline bool writeDemoSettings(const QString &path, const QString &baseUrl, const QString &caFile,
                              const QString &dataDir, const QString &sourceDir)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QStringLiteral("[General]\nattendanceServiceBaseUrl=%1\ntrackingServiceBaseUrl=%1\n"
                           "updateFeedUrl=%1/appcast.xml\nofficeLatitude=%2\nofficeLongitude=%3\ncaFile=%4\n"
                           "dataDir=%5\nnmeaLogFile=%6\npairingKey=%7\n")
                .arg(baseUrl)
                .arg(kOfficeLatitude, 0, 'f', 6)
                .arg(kOfficeLongitude, 0, 'f', 6)
                .arg(caFile, dataDir, sourceDir + QStringLiteral("/scripts/demo-office.nmea"), newPairingKey())
                .toUtf8());
    return f.flush();
}

// Answers the office button's dialogs as a person does: a reason typed and sent, the office-out
// confirmed; each dialog's name is added to seen.
inline void answerOfficeDialogs(QStringList &seen)
{
    ModalDialog::setHookForTesting([&seen](QDialog &d) {
        if (auto *reason = qobject_cast<ReasonDialog *>(&d)) {
            seen << QStringLiteral("reason");
            reason->field()->setPlainText(QStringLiteral("Bus was late"));
            QTest::mouseClick(reason->submitButton(), Qt::LeftButton);
        } else if (auto *confirm = qobject_cast<PermissionDialog *>(&d)) {
            seen << QStringLiteral("confirm");
            QTest::mouseClick(confirm->officeOutButton(), Qt::LeftButton);
        }
    });
}
