#pragma once
#include "gui/placeholder_page.h"

class ProviderContainer;

class QrScanWiget : public PlaceholderPage {
public:
    explicit QrScanWiget(ProviderContainer &container, QWidget *parent = nullptr)
        : PlaceholderPage(QStringLiteral("Scan the code"), parent), _container(container) {}

private:
    [[maybe_unused]] ProviderContainer &_container;
};
