#include "StorageService/store_keys.h"
#include "Models/Cache/cached_response.h"
#include "Support/clock.h"
#include "Support/errors.h"
#include "Support/logging.h"

#include <QString>

namespace StoreKeys {

bool isNamed(const std::string &key)
{
    // A name added to the store must be listed here too, or dropSessionData removes it as a cached
    // answer.
    return key == userData || key == officeInData || key == lastOfficeTime || key == lastLocation;
}

void markToday(StorageService &store, const char *marker) { markAt(store, marker, Clock::now()); }

void markAt(StorageService &store, const char *marker, const DateTime &at)
{
    store.set(marker, Json(CachedResponse{at}.toJson().dump()));
}

std::optional<DateTime> markerAge(const StorageService &store, const char *marker)
{
    const Json stored = store.get(marker);
    if (!stored.is_string())
        return std::nullopt;
    try {
        return CachedResponse::fromJson(Json::parse(stored.get_ref<const std::string &>())).age;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool countsToday(const StorageService &store, const char *marker)
{
    const Json stored = store.get(marker);
    if (stored.is_null())
        return false;
    try {
        if (!stored.is_string())
            throw TypeError("not a JSON text");
        return CachedResponse::fromJson(Json::parse(stored.get_ref<const std::string &>())).isValid();
    } catch (const std::exception &e) {
        qCWarning(lcStore).noquote() << "The day marker" << QLatin1String(marker)
                                     << "cannot be read and counts as absent:" << e.what();
        return false;
    }
}

void dropSessionData(StorageService &store)
{
    // keys() returns its own vector, so removing entries does not disturb the loop.
    for (const std::string &key : store.keys())
        if (!isNamed(key))
            store.remove(key);
    store.remove(officeInData);
    store.remove(lastOfficeTime);
}

} // namespace StoreKeys
