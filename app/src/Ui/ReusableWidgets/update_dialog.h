#pragma once
#include "Service/Update/appcast.h"
#include "Service/Update/updater.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QProgressBar;
class QTextBrowser;

// Offers one release: what it is, its release notes, "Install" (accepts) and "Later" (rejects).
class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    UpdateDialog(const AppcastItem &item, const QString &runningVersion, QWidget *parent = nullptr);
    QString notesText() const;

private:
    QTextBrowser *_notes;
};

// The package download: a progress bar in a small window of its own.
class UpdateProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateProgressDialog(const QString &version, QWidget *parent = nullptr);
    void setProgress(qint64 received, qint64 total);
    QProgressBar *bar() const { return _bar; }

private:
    QProgressBar *_bar;
};

// The update component's face: the offer through the one modal-dialog wrapper, the download's
// progress window, and the outcome as a toast.
class UpdateDialogUi : public UpdateUi {
public:
    explicit UpdateDialogUi(QString runningVersion);
    ~UpdateDialogUi() override;
    QCoro::Task<bool> offer(AppcastItem item) override;
    void progress(qint64 received, qint64 total) override;
    void finished(bool handedOver, QString message) override;

    UpdateProgressDialog *progressDialog() const { return _progress; }

private:
    QString _running;
    QString _offered;
    QPointer<UpdateProgressDialog> _progress;
};
