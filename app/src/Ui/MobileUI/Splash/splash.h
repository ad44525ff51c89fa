#pragma once
#include "gui/placeholder_page.h"

class ProviderContainer;

class SplashScreen : public PlaceholderPage {
public:
    explicit SplashScreen(ProviderContainer &container, QWidget *parent = nullptr)
        : PlaceholderPage(QStringLiteral("Presentia"), parent), _container(container) {}

private:
    [[maybe_unused]] ProviderContainer &_container;
};
