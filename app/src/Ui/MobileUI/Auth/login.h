#pragma once
#include "gui/placeholder_page.h"

class ProviderContainer;

class LoginScreen : public PlaceholderPage {
public:
    explicit LoginScreen(ProviderContainer &container, QWidget *parent = nullptr)
        : PlaceholderPage(QStringLiteral("Sign in"), parent), _container(container) {}

private:
    [[maybe_unused]] ProviderContainer &_container;
};
