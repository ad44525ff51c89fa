#pragma once
#include <QWidget>

class ProviderContainer;

class MobileLeaveScreen : public QWidget {
    Q_OBJECT
public:
    explicit MobileLeaveScreen(ProviderContainer &container, QWidget *parent = nullptr);

private:
    ProviderContainer &_container;
};
