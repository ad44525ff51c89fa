#pragma once
#include <QWidget>

class ProviderContainer;
class QPushButton;

// The phone's sign-in page: there is nothing to type; it explains where the pairing code is
// and leads to the scanner, with a back step to here.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoginScreen(ProviderContainer &container, QWidget *parent = nullptr);

    QPushButton *loginButton() const { return _login; }

private:
    ProviderContainer &_container;
    QPushButton *_login;
};
