#pragma once
#include "gui/placeholder_page.h"

class ProviderContainer;

class AdaptiveScaffoldPage : public PlaceholderPage {
public:
    explicit AdaptiveScaffoldPage(ProviderContainer &container, QWidget *parent = nullptr)
        : PlaceholderPage(QStringLiteral("Presentia"), parent), _container(container) {}

private:
    [[maybe_unused]] ProviderContainer &_container;
};
