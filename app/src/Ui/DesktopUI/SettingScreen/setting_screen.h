#pragma once
#include "Models/User/user_model.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

class ProviderContainer;
class QLabel;
class QLineEdit;
class QPushButton;
class QrCodeView;
class QTimer;

// The settings page's state: the unique-id field, kept for the page's life, and the pairing
// payload of the current session.
class SettingScreenState : public QObject {
    Q_OBJECT
public:
    SettingScreenState(ProviderContainer &container, QObject *parent = nullptr);

    // The unique-id field; its text survives every rebuild and a sign-in.
    QLineEdit *const uniqueIdController;

    // The sign-in check of the Login button: refuses an empty (or blank) ID with a toast,
    // otherwise starts the sign-in with the trimmed ID and does not wait for it.
    void login();

    // The text of the pairing QR code for this session: the sealed {"userData": session}.
    // Kept until the session changes or renewPairingCode(), since every seal is different
    // and a code redrawn per rebuild would change while a phone reads it. None when pairing
    // is not set up on this computer.
    std::optional<QString> pairingPayload(const UserModel &session);
    // Forgets the code, so the next pairingPayload() seals a fresh one with a new time.
    void renewPairingCode();

private:
    ProviderContainer &_container;
    std::optional<UserModel> _payloadSession;
    std::optional<QString> _payload;
};

// The desktop page where a person signs in with their unique ID and, once signed in, pairs
// the phone by its QR code. It follows the session both ways.
class SettingScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr double kQrShareOfWindowHeight = 0.4;
    static constexpr double kFieldShareOfWindowWidth = 0.7;
    // A shown code is replaced this often, well inside the time a phone still accepts it.
    static constexpr std::chrono::seconds kPairingCodeRenewal{60};

    explicit SettingScreen(ProviderContainer &container, QWidget *parent = nullptr);
    ~SettingScreen() override;

    SettingScreenState &state() const { return *_state; }
    QLineEdit *uniqueIdField() const;
    QPushButton *loginButton() const { return _login; }
    QrCodeView *qrCode() const { return _qr; }
    // Shown with a session when pairing is not set up, in place of the code.
    QLabel *pairingNote() const { return _pairingNote; }
    // Whether the page shows its signed-in part (steps and code).
    bool showsPairing() const;
    // Runs while the page is shown and renews the code at each timeout.
    QTimer *pairingRenewalTimer() const { return _renewal; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuild();
    void fitToWindow();

    ProviderContainer &_container;
    SettingScreenState *_state;
    int _userListener = 0;
    QWidget *_signedOut;
    QWidget *_paired;
    QrCodeView *_qr;
    QLabel *_pairingNote;
    QPushButton *_login;
    QTimer *_renewal;
};
