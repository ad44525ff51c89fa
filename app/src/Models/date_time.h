#pragma once
#include <QDateTime>
#include <QtGlobal>

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "Support/json.h"

// An instant with microsecond precision, marked either UTC or local time. The marking
// decides which calendar fields (year ... microsecond) the value shows; local time is the
// process time zone (TZ).
class DateTime {
public:
    DateTime() = default; // the epoch, UTC

    static DateTime fromMicrosSinceEpoch(qint64 us, bool utc);
    // Calendar fields out of range roll over (month 13 is January of the next year,
    // day 0 the last day of the month before), which makes "next month" arithmetic easy.
    static DateTime utc(int year, int month = 1, int day = 1, int hour = 0, int minute = 0, int second = 0,
                        int microsecond = 0);
    static DateTime local(int year, int month = 1, int day = 1, int hour = 0, int minute = 0, int second = 0,
                          int microsecond = 0);

    // ISO-8601 date ("2024-05-01") or date-time with "T" or a blank between date and
    // time, optional seconds and fraction, optional "Z" or +hh:mm offset. A zone gives a
    // UTC value, no zone a local one. Throws FormatError.
    static DateTime parse(std::string_view text);

    qint64 microsSinceEpoch() const { return m_us; }
    bool isUtc() const { return m_utc; }
    DateTime toLocal() const { return fromMicrosSinceEpoch(m_us, false); }
    DateTime toUtc() const { return fromMicrosSinceEpoch(m_us, true); }
    DateTime addSeconds(qint64 s) const { return fromMicrosSinceEpoch(m_us + s * 1000000, m_utc); }
    DateTime addMicros(qint64 us) const { return fromMicrosSinceEpoch(m_us + us, m_utc); }

    // Calendar fields in the value's own zone.
    int year() const { return fields().year; }
    int month() const { return fields().month; }
    int day() const { return fields().day; }
    int hour() const { return fields().hour; }
    int minute() const { return fields().minute; }
    int second() const { return fields().second; }
    int millisecond() const { return fields().micros / 1000; }
    int microsecond() const { return fields().micros % 1000; } // within the millisecond, 0..999
    int weekday() const { return fields().weekday; }           // 1 = Monday ... 7 = Sunday

    bool isSameDay(const DateTime &other) const;

    std::string toIso8601() const; // 2024-05-01T09:30:00.123[456][Z]
    std::string toString() const;  // 2024-05-01 09:30:00.123[456][Z]

    QDateTime toQDateTime() const; // millisecond precision
    static DateTime fromQDateTime(const QDateTime &dt);

    // Same instant and same marking; ordering is by instant first.
    friend bool operator==(const DateTime &, const DateTime &) = default;
    friend std::strong_ordering operator<=>(const DateTime &, const DateTime &) = default;

private:
    struct Fields {
        int year, month, day, hour, minute, second, micros, weekday;
    };
    Fields fields() const;
    std::string format(char separator) const;

    qint64 m_us = 0; // since 1970-01-01T00:00:00Z
    bool m_utc = true;
};

template<>
struct std::hash<DateTime> {
    std::size_t operator()(const DateTime &d) const noexcept
    {
        return std::hash<qint64>{}(d.microsSinceEpoch()) * 31u + (d.isUtc() ? 1u : 0u);
    }
};

// Reads and writes every date-time member of the service's records. A text is read
// 18000 s (five hours) later than it is written, and writing does not take the five hours
// off again, so a record read and written back moves its times five hours later.
struct DateTimeConverter {
    static constexpr qint64 shiftSeconds = 18000;
    static DateTime fromJson(const Json &v); // TypeError unless a string; FormatError if unparsable
    static Json toJson(const DateTime &d);
};
