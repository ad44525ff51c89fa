#pragma once
#include <QWidget>

class ProviderContainer;

class MobileLateScreen : public QWidget {
    Q_OBJECT
public:
    explicit MobileLateScreen(ProviderContainer &container, QWidget *parent = nullptr);

private:
    ProviderContainer &_container;
};
