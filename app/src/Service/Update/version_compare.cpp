/*
 * Orders dotted version texts. Each part is reduced to its leading digits without extra zeros, and
 * the first part that differs decides.
 */
#include "Service/Update/version_compare.h"

#include <QStringList>

namespace {
// Leading digits of a part as a number, compared as digit strings so no length overflows.
QString numberOf(const QString &part)
{
    qsizetype end = 0;
    while (end < part.size() && part[end].isDigit() && part[end].unicode() < 128)
        ++end;
    QString digits = part.left(end);
    // "007" becomes "7" and "000" becomes "0"; without this the length comparison would go wrong.
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    return digits.isEmpty() ? QStringLiteral("0") : digits;
}
} // namespace

int compareVersions(const QString &a, const QString &b)
{
    const QStringList pa = a.trimmed().split(QLatin1Char('.'));
    const QStringList pb = b.trimmed().split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const QString na = i < pa.size() ? numberOf(pa[i]) : QStringLiteral("0");
        const QString nb = i < pb.size() ? numberOf(pb[i]) : QStringLiteral("0");
        // Without leading zeros the longer number is larger, so "10" beats "9"; equal lengths
        // compare correctly as text.
        if (na.size() != nb.size())
            return na.size() < nb.size() ? -1 : 1;
        if (const int c = na.compare(nb); c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}
