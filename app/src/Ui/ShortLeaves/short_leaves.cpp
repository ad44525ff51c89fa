#include "Ui/ShortLeaves/short_leaves.h"
#include "Support/detached.h"
#include "Ui/ReusableWidgets/form_parts.h"
#include "Ui/ReusableWidgets/tab_selector.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

ShortLeaves::ShortLeaves(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _form(this, container, [this](ModeType m) {
          _earlyTab->setCurrentMode(m);
          _spanTab->setCurrentMode(m);
      })
{
    setObjectName(QStringLiteral("shortLeaves"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(FormParts::title(QStringLiteral("Short Leave"), this));

    const auto onTap = [this](ModeType m) { setMode(m); };
    _earlyTab = new TabSelector(ModeType::earlyOfficeOut, _form.mode(), onTap, QStringLiteral("Early office Out"), this);
    _spanTab = new TabSelector(ModeType::forSpecificTime, _form.mode(), onTap, QStringLiteral("For Specific Time"), this);
    auto *tabs = new QHBoxLayout;
    tabs->setSpacing(0);
    tabs->addWidget(_earlyTab);
    tabs->addWidget(_spanTab);
    tabs->addStretch();
    layout->addLayout(tabs);
    layout->addWidget(FormParts::divider(this));

    _caption = FormParts::heading(QString(), this);
    _caption->setObjectName(QStringLiteral("caption"));
    layout->addWidget(_caption);

    _fromLabel = new QLabel(QStringLiteral("From"), this);
    _first = FormParts::pickerBox(QStringLiteral("firstTime"), this);
    _toLabel = new QLabel(QStringLiteral("To"), this);
    _second = FormParts::pickerBox(QStringLiteral("secondTime"), this);
    auto *times = new QHBoxLayout;
    times->setSpacing(12);
    times->addWidget(_fromLabel);
    times->addWidget(_first);
    times->addWidget(_toLabel);
    times->addWidget(_second);
    times->addStretch();
    layout->addLayout(times);

    layout->addWidget(FormParts::heading(QStringLiteral("Reason"), this));
    _reason = FormParts::reasonField(this);
    layout->addWidget(_reason, 1);

    _submit = FormParts::submitButton(true, this);
    layout->addWidget(_submit, 0, Qt::AlignLeft);

    connect(_submit, &QPushButton::clicked, this,
            [this] { runDetached(submit(), QStringLiteral("sending a short leave")); });
    _form.attach({_caption, _fromLabel, _first, _toLabel, _second, _reason});
}

TabSelector *ShortLeaves::tab(ModeType mode) const { return mode == ModeType::forSpecificTime ? _spanTab : _earlyTab; }
