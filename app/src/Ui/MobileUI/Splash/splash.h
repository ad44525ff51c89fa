#pragma once
#include <QWidget>

#include <chrono>

class ProviderContainer;

// The phone layout's first page: the logo for two seconds, then the sign-in page or, with
// a session, the main page. The splash page leaves the history as it goes.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDelay{2000};

    explicit SplashScreen(ProviderContainer &container, QWidget *parent = nullptr);

private:
    // Reads the session when the delay ends, not when the page appears.
    void _leave();

    ProviderContainer &_container;
};
