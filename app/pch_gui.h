// Precompiled for the widget library and the tests.
#pragma once
#include "pch_core.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>
