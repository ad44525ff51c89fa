#pragma once
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

// A page whose content is not built yet: its title on the white page background.
class PlaceholderPage : public QWidget {
public:
    explicit PlaceholderPage(const QString &title, QWidget *parent = nullptr) : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        auto *label = new QLabel(title, this);
        label->setAlignment(Qt::AlignCenter);
        label->setObjectName(QStringLiteral("pageTitle"));
        layout->addWidget(label);
    }
};
