#pragma once
#include "StorageService/storage_service.h"

#include "Models/date_time.h"

#include <optional>
#include <string>

// The names the program keeps in the local store, and what belongs to one signed-in person.
namespace StoreKeys {

// The session record, as JSON text.
inline constexpr char userData[] = "userData";
// Day markers: JSON text of {"age": local date-time}, counted only on the day written.
inline constexpr char officeInData[] = "officeInData";
inline constexpr char lastOfficeTime[] = "lastOfficeTime";
// Where the computer stood at the last office press: the office, not the person.
inline constexpr char lastLocation[] = "lastLocation";

// True when `key` is one of the store's own names rather than a cached answer.
bool isNamed(const std::string &key);

// A day marker written now.
void markToday(StorageService &store, const char *marker);
// A day marker of an earlier moment: a shift begun before midnight keeps its start.
void markAt(StorageService &store, const char *marker, const DateTime &at);
// The moment a marker was written, whatever its day; none when absent or unreadable.
std::optional<DateTime> markerAge(const StorageService &store, const char *marker);
// Whether the marker was written today. One that cannot be read counts as absent (logged).
bool countsToday(const StorageService &store, const char *marker);

// What a session that ended leaves behind for the next person: its day markers and every
// cached answer. The session record and the last office position stay.
void dropSessionData(StorageService &store);

} // namespace StoreKeys
