// The update feed as the network delivers it. Whatever parses yields items that print and
// compare; version comparison is a consistent order (antisymmetric, equal to itself).
#include "Service/Update/appcast.h"
#include "Service/Update/version_compare.h"

#include "../fuzz_check.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray xml = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto feed = Appcast::parse(xml);
    if (!feed)
        return 0;
    for (const AppcastItem &item : feed->items) {
        FUZZ_CHECK(!item.version.isEmpty() && !item.url.isEmpty());
        (void)item.displayVersion();
        FUZZ_CHECK(compareVersions(item.version, item.version) == 0);
        for (const AppcastItem &other : feed->items)
            FUZZ_CHECK(sign(compareVersions(item.version, other.version))
                       == -sign(compareVersions(other.version, item.version)));
    }
    if (const auto newest = newestUpdate(feed->items, QStringLiteral("1.0.7")))
        FUZZ_CHECK(compareVersions(newest->version, QStringLiteral("1.0.7")) > 0);
    return 0;
}
