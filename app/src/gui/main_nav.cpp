#include "constants/string_constants.h"

#include <QPointer>
#include <QWidget>

namespace {
QPointer<QWidget> g_mainNav;
}

QWidget *StringConstants::mainNav() { return g_mainNav; }
void StringConstants::setMainNav(QWidget *root) { g_mainNav = root; }
