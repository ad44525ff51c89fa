/*
 * Marks a retired page with a dynamic property on the widget itself, which objects inside it find
 * by walking up their parents.
 */
#include "page_life.h"

#include <QWidget>

namespace {
constexpr const char *kRetired = "presentiaPageRetired";
}

void PageLife::retire(QWidget *page)
{
    if (!page)
        return;
    page->setProperty(kRetired, true);
    page->hide();
    page->deleteLater();
}

bool PageLife::isRetired(const QObject *object)
{
    for (; object; object = object->parent())
        if (object->property(kRetired).toBool())
            return true;
    return false;
}
