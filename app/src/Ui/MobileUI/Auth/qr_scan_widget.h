#pragma once
#include "Models/User/user_model.h"
#include "Ui/MobileUI/Auth/code_reader.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainterPath>
#include <QWidget>

#include <chrono>
#include <memory>

class FrameSource;
class MobileAppBar;
class ProviderContainer;
class QLabel;

// Reads the session out of a detection: the first code's text, deciphered with the pairing
// key, parsed as {"userData": session}. Throws when any of that fails.
UserModel readPairingCode(const BarcodeCapture &capture);

// Dims everything outside the scan window by half and leaves the window clear: no frame
// lines, no corner marks.
class ScannerOverlay : public QWidget {
    Q_OBJECT
public:
    explicit ScannerOverlay(QWidget *parent = nullptr);

    void setScanWindow(const QRectF &window);
    QRectF scanWindow() const { return _window; }
    // The dimmed area: the whole plane less the window.
    QPainterPath path() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF _window;
};

// The camera picture, fitted whole inside the page body over a white background.
class ScannerPreview : public QWidget {
    Q_OBJECT
public:
    explicit ScannerPreview(QWidget *parent = nullptr);

    void setFrame(const QImage &frame);
    QImage frame() const { return _frame; }
    // Where the picture is drawn, in the preview's coordinates (empty without a picture).
    QRectF pictureRect() const;
    static QRectF containRect(QSizeF picture, QSizeF box);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage _frame;
};

// The phone's pairing scanner: reads the desktop's pairing code, signs the phone in with the
// session it carries and goes on to the main page.
class QrScanWiget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kScanWindowSide = 200;
    // A code that stays in view is reported again at most this often.
    static constexpr std::chrono::milliseconds kDetectionTimeout{250};

    // Reads pictures from the source the cameraSource setting names.
    explicit QrScanWiget(ProviderContainer &container, QWidget *parent = nullptr);
    QrScanWiget(ProviderContainer &container, std::unique_ptr<FrameSource> source, QWidget *parent = nullptr);
    ~QrScanWiget() override;

    // Handles one detection. Once a code has been accepted, later reports are ignored, so
    // the session is set (and its monitor started) once.
    void onDetect(const BarcodeCapture &capture);

    // The 200 x 200 square centred on the window's size, in body coordinates (so it sits
    // lower than the window's true centre by the height of the title bar).
    QRect scanWindow() const;
    // The same square in the pixels of a picture of the given size, as the picture is shown.
    QRect scanWindowInFrame(QSize frame) const;

    FrameSource *source() const { return _source.get(); }
    MobileAppBar *appBar() const { return _appBar; }
    QWidget *body() const { return _body; }
    ScannerPreview *preview() const { return _preview; }
    ScannerOverlay *overlay() const { return _overlay; }
    QLabel *problemLabel() const { return _problem; }
    bool accepted() const { return _accepted; }

Q_SIGNALS:
    // A detection about to be handled.
    void reported(const BarcodeCapture &capture);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onFrame(const QImage &frame);
    void showProblem(const QString &problem);

private:
    void layoutWindow();

    ProviderContainer &_container;
    std::unique_ptr<FrameSource> _source;
    MobileAppBar *_appBar = nullptr;
    QWidget *_body;
    ScannerPreview *_preview;
    ScannerOverlay *_overlay;
    QLabel *_problem;
    QElapsedTimer _sinceLastLook;
    bool _accepted = false;
    size_t _lastFailure = 0;
};
