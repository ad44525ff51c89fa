/*
 * Shows an app update to the user in three stages: the offer, the download and the outcome.
 * offer() puts up an UpdateDialog and turns its result into yes or no, progress() creates the
 * download window when there is none and feeds it, and finished() closes that window and shows a
 * toast. The offered version is remembered between the first two, because progress() is given byte
 * counts only.
 */
#include "Ui/ReusableWidgets/update_dialog.h"
#include "Dialogs/modal_dialog.h"
#include "constants/string_constants.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {
// Release notes come from the network: they are shown, never allowed to load anything.
class NotesBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int, const QUrl &) override { return {}; }
};
} // namespace

UpdateDialog::UpdateDialog(const AppcastItem &item, const QString &runningVersion, QWidget *parent)
    : QDialog(parent), _notes(new NotesBrowser(this))
{
    setObjectName(QStringLiteral("updateDialog"));
    setWindowTitle(QStringLiteral("Update available"));
    auto *layout = new QVBoxLayout(this);
    // Both values go into one arg() call, so a percent marker inside a version string is not
    // substituted again.
    auto *headline = new QLabel(
        QStringLiteral("Presentia %1 is available. You have %2.").arg(item.displayVersion(), runningVersion), this);
    headline->setObjectName(QStringLiteral("updateHeadline"));
    // Left to itself, QLabel guesses the format and could render markup in a version string.
    headline->setTextFormat(Qt::PlainText);
    QFont f = headline->font();
    f.setBold(true);
    headline->setFont(f);
    layout->addWidget(headline);

    _notes->setObjectName(QStringLiteral("releaseNotes"));
    _notes->setOpenLinks(false);
    // Plain notes must not go through setHtml(), which would fold their line breaks into spaces.
    if (item.description.isEmpty())
        _notes->setPlainText(QStringLiteral("No release notes were given."));
    else if (Qt::mightBeRichText(item.description))
        _notes->setHtml(item.description);
    else
        _notes->setPlainText(item.description);
    layout->addWidget(_notes, 1);
    if (item.releaseNotesLink.scheme() == QLatin1String("https")) {
        auto *link = new QLabel(this);
        link->setObjectName(QStringLiteral("releaseNotesLink"));
        // The address is percent-encoded and then HTML-escaped, so an ampersand or a quote in it
        // cannot break the href attribute.
        link->setText(QStringLiteral("<a href=\"%1\">Release notes</a>")
                          .arg(item.releaseNotesLink.toString(QUrl::FullyEncoded).toHtmlEscaped()));
        link->setOpenExternalLinks(true);
        layout->addWidget(link);
    }

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *install = buttons->addButton(QStringLiteral("Install"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Later"), QDialogButtonBox::RejectRole);
    install->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(460, 340);
}

QString UpdateDialog::notesText() const { return _notes->toPlainText(); }

UpdateProgressDialog::UpdateProgressDialog(const QString &version, QWidget *parent)
    : QDialog(parent), _bar(new QProgressBar(this))
{
    setObjectName(QStringLiteral("updateProgress"));
    setWindowTitle(QStringLiteral("Downloading the update"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Downloading Presentia %1…").arg(version), this);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    // An empty range makes the bar a busy indicator until a total size is known.
    _bar->setRange(0, 0);
    layout->addWidget(_bar);
    resize(360, 90);
}

void UpdateProgressDialog::setProgress(qint64 received, qint64 total)
{
    // A zero total has to stop here as well, because it is the divisor below.
    if (total <= 0) {
        _bar->setRange(0, 0);
        return;
    }
    // QProgressBar counts in int: scale large packages to thousandths.
    _bar->setRange(0, 1000);
    // The product is taken first, in 64 bits, so the fraction survives: 30,000,000 of 120,000,000
    // bytes gives 250. Clamping holds the bar at full if more arrives than was announced.
    _bar->setValue(int(std::clamp<qint64>(received * 1000 / total, 0, 1000)));
}

UpdateDialogUi::UpdateDialogUi(QString runningVersion) : _running(std::move(runningVersion)) {}

UpdateDialogUi::~UpdateDialogUi()
{
    if (_progress)
        _progress->deleteLater();
}

QCoro::Task<bool> UpdateDialogUi::offer(AppcastItem item)
{
    _offered = item.displayVersion();
    const int result = co_await ModalDialog::show(new UpdateDialog(item, _running));
    // Any result other than Accepted counts as no.
    co_return result == QDialog::Accepted;
}

void UpdateDialogUi::progress(qint64 received, qint64 total)
{
    // The window is shown only when it is created. Closing it merely hides it, so later calls go
    // on updating it without bringing it back.
    if (!_progress) {
        _progress = new UpdateProgressDialog(_offered, StringConstants::mainNav());
        _progress->setWindowFlag(Qt::Dialog);
        _progress->show();
    }
    _progress->setProgress(received, total);
}

void UpdateDialogUi::finished(bool handedOver, QString message)
{
    if (_progress) {
        _progress->close();
        _progress->deleteLater();
    }
    StringConstants::showToast(handedOver, message);
}
