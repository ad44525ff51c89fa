/*
 * Does the calendar and text arithmetic behind DateTime, which stores a count of microseconds and
 * a UTC or local mark. Calendar fields and parsed text first pass through naiveMicros as if they
 * were UTC; a local reading then goes through localToInstant to find the true instant. The way
 * back is fields, which breaks the count down in the value's own zone for format and isSameDay.
 * Local conversions depend on the process time zone, so the same text can give another instant
 * under another TZ.
 */
#include "Models/date_time.h"

#include <ctime>
#include <limits>

#include "Support/errors.h"

namespace {

constexpr qint64 kMicrosPerSecond = 1000000;
constexpr qint64 kSecondsPerDay = 86400;
// Texts are read within 100,000,000 days of the epoch (the ECMAScript range); beyond it the
// microseconds, with offsets and the service's shift added, would overflow 64 bits.
constexpr qint64 kMaxParsedMicros = 100000000 * kSecondsPerDay * kMicrosPerSecond;
constexpr qint64 kMinParsedYear = -271821;
constexpr qint64 kMaxParsedYear = 275760;

// Rounds down where C++ division rounds towards zero, which matters for instants before 1970: -1
// second lies in day -1, but -1 / 86400 is 0.
constexpr qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// For a positive b the result is in 0..b-1, so second -1 becomes 86399, the last second of the day
// before.
constexpr qint64 floorMod(qint64 a, qint64 b) { return a - floorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr qint64 daysFromCivil(qint64 y, qint64 m, qint64 d)
{
    // Counts years from March, so that a leap day falls at the end of the year and cannot shift
    // the months after it. 1970-01-01 becomes year 1969, era 4, day 306 of that year, and the
    // final subtraction gives 0.
    y -= m <= 2;
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    qint64 year;
    int month;
    int day;
};

// Inverse of daysFromCivil, for days before the epoch too. Day 0 gives era 4, year 369 of the era
// and day 306, which is month 10 counted from March, so January of 1970.
constexpr Civil civilFromDays(qint64 z)
{
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

constexpr bool isLeap(qint64 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int daysInMonth(qint64 y, int m)
{
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Microseconds since the epoch of a wall-clock reading taken as if it were UTC; fields out
// of range roll over into the next larger unit.
qint64 naiveMicros(qint64 year, qint64 month, qint64 day, qint64 hour, qint64 minute, qint64 second, qint64 micros)
{
    // The month must be brought into 1..12 before daysFromCivil, whose formula covers no others.
    // Month 13 becomes month 1 a year later; month 0 becomes month 12 a year earlier.
    year += floorDiv(month - 1, 12);
    month = floorMod(month - 1, 12) + 1;
    // The day is added to the first of the month as a plain count, so day 0 lands on the last day
    // of the month before.
    const qint64 days = daysFromCivil(year, month, 1) + day - 1;
    return (days * kSecondsPerDay + hour * 3600 + minute * 60 + second) * kMicrosPerSecond + micros;
}

// The instant at which the local wall clock shows the given naive reading.
qint64 localToInstant(qint64 naiveUs)
{
    // mktime works in whole seconds, so the fraction is split off here and added back at the end.
    // Rounding down keeps it positive: -250000 us is second -1 plus 750000 us.
    const qint64 secs = floorDiv(naiveUs, kMicrosPerSecond);
    const qint64 frac = floorMod(naiveUs, kMicrosPerSecond);
    const qint64 days = floorDiv(secs, kSecondsPerDay);
    const qint64 sod = floorMod(secs, kSecondsPerDay);
    const Civil c = civilFromDays(days);
    std::tm tm{};
    tm.tm_year = static_cast<int>(c.year - 1900);
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = static_cast<int>(sod / 3600);
    tm.tm_min = static_cast<int>(sod % 3600 / 60);
    tm.tm_sec = static_cast<int>(sod % 60);
    tm.tm_isdst = -1; // let the zone rules decide whether summer time applies
    const std::time_t t = std::mktime(&tm);
    return static_cast<qint64>(t) * kMicrosPerSecond + frac;
}

// Quotes at most 64 bytes of the text, so a huge input cannot produce a huge message.
[[noreturn]] void badText(std::string_view text)
{
    constexpr std::size_t kShown = 64;
    std::string shown(text.substr(0, kShown));
    if (text.size() > kShown)
        shown += "...";
    throw FormatError("invalid date-time text \"" + shown + "\"");
}

// A cursor that parse moves forward over the text. It borrows the characters, so they must outlive
// it, and parse also indexes its own text with pos, so both must be the same view.
class Reader {
public:
    explicit Reader(std::string_view t) : text(t) {}

    bool atEnd() const { return pos == text.size(); }
    // The '\0' at the end makes accept fail there for the characters parse asks for, without a
    // separate length check.
    char peek() const { return atEnd() ? '\0' : text[pos]; }
    bool accept(char c)
    {
        if (peek() != c)
            return false;
        ++pos;
        return true;
    }
    // Looks ahead without moving pos, which lets parse choose between forms before it consumes
    // anything.
    std::size_t digitRun() const
    {
        std::size_t n = 0;
        while (pos + n < text.size() && text[pos + n] >= '0' && text[pos + n] <= '9')
            ++n;
        return n;
    }
    // Consumes exactly count digits and leaves the rest, so "20240501" can be read as 4, 2 and 2.
    // Checking the run first keeps the loop inside the text.
    qint64 digits(std::size_t count)
    {
        if (digitRun() < count)
            badText(text);
        qint64 v = 0;
        for (std::size_t i = 0; i < count; ++i)
            v = v * 10 + (text[pos++] - '0');
        return v;
    }

    std::string_view text;
    std::size_t pos = 0;
};

// Expects a value of zero or more, since zeros would be put in front of a minus sign. Longer
// numbers are kept whole.
std::string pad(qint64 value, int width)
{
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < width)
        s.insert(0, width - s.size(), '0');
    return s;
}

} // namespace

DateTime DateTime::fromMicrosSinceEpoch(qint64 us, bool utc)
{
    DateTime d;
    d.m_us = us;
    d.m_utc = utc;
    return d;
}

DateTime DateTime::utc(int year, int month, int day, int hour, int minute, int second, int microsecond)
{
    return fromMicrosSinceEpoch(naiveMicros(year, month, day, hour, minute, second, microsecond), true);
}

DateTime DateTime::local(int year, int month, int day, int hour, int minute, int second, int microsecond)
{
    return fromMicrosSinceEpoch(localToInstant(naiveMicros(year, month, day, hour, minute, second, microsecond)),
                                false);
}

DateTime DateTime::parse(std::string_view text)
{
    Reader r(text);

    // Date: [+-]YYYY[YY]-MM-DD, or the compact YYYYMMDD.
    bool negative = false;
    const bool signedYear = r.peek() == '+' || r.peek() == '-';
    if (signedYear)
        negative = text[r.pos++] == '-';
    const std::size_t run = r.digitRun();
    std::size_t yearDigits = run;
    // A run followed by '-' is the year alone. Otherwise the last four digits are month and day:
    // "20240501" has a run of 8, which leaves 4 for the year.
    if (r.pos + run >= text.size() || text[r.pos + run] != '-')
        yearDigits = run >= 8 ? run - 4 : run; // compact form, or a run that ends early
    if (yearDigits < 4 || yearDigits > 6 || (signedYear && yearDigits != 6 && yearDigits != 4))
        badText(text);
    qint64 year = r.digits(yearDigits);
    if (negative)
        year = -year;
    // This coarse limit must come before the arithmetic: a year such as 999999 would overflow
    // 64-bit microseconds in naiveMicros before the exact check at the end could refuse it.
    if (year < kMinParsedYear || year > kMaxParsedYear)
        badText(text);
    // The first dash decides the form, and the second is then demanded, so "2024-0501" is refused.
    const bool extended = r.accept('-');
    const qint64 month = r.digits(2);
    if (extended && !r.accept('-'))
        badText(text);
    const qint64 day = r.digits(2);
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<int>(month)))
        badText(text);

    // Parts that are not given stay zero, so a bare date means local midnight.
    qint64 hour = 0, minute = 0, second = 0, micros = 0;
    bool zoned = false;
    qint64 offsetSeconds = 0;
    if (!r.atEnd()) {
        if (!r.accept('T') && !r.accept(' '))
            badText(text);
        hour = r.digits(2);
        // Remembered before accept consumes it, because seconds must follow the same style as
        // minutes. A mix such as "0930:15" leaves characters over and fails the end check.
        const bool colons = r.peek() == ':';
        if (r.accept(':') || r.digitRun() >= 2) {
            minute = r.digits(2);
            if ((colons && r.accept(':')) || (!colons && r.digitRun() >= 2)) {
                second = r.digits(2);
                if (r.accept('.') || r.accept(',')) {
                    // A short fraction is filled with zeros to six digits: ".5" becomes 500000
                    // microseconds.
                    const std::size_t n = r.digitRun();
                    if (n == 0)
                        badText(text);
                    // Microsecond precision: further digits are dropped, not rounded.
                    for (std::size_t i = 0; i < 6; ++i)
                        micros = micros * 10 + (i < n ? text[r.pos + i] - '0' : 0);
                    r.pos += n;
                }
            }
        }
        // Unlike the factory functions, parsing does not roll over: hour 24 and second 60 are
        // refused.
        if (hour > 23 || minute > 59 || second > 59)
            badText(text);

        if (r.accept('Z') || r.accept('z')) {
            zoned = true;
        } else if (r.peek() == '+' || r.peek() == '-') {
            const bool west = text[r.pos++] == '-';
            const qint64 oh = r.digits(2);
            qint64 om = 0;
            if (r.accept(':') || r.digitRun() >= 2)
                om = r.digits(2);
            if (oh > 23 || om > 59)
                badText(text);
            offsetSeconds = (oh * 3600 + om * 60) * (west ? -1 : 1);
            zoned = true;
        }
        if (!r.atEnd())
            badText(text);
    }

    const qint64 naive = naiveMicros(year, month, day, hour, minute, second, micros);
    // An offset says how far the clock is ahead of UTC, so it is subtracted: 09:00+05:30 has 19800
    // seconds and becomes 03:30 UTC.
    const qint64 instant = zoned ? naive - offsetSeconds * kMicrosPerSecond : localToInstant(naive);
    // Checked again here because the offset or the local zone can push a reading near the limit
    // past it.
    if (instant < -kMaxParsedMicros || instant > kMaxParsedMicros)
        badText(text);
    return fromMicrosSinceEpoch(instant, zoned);
}

DateTime::Fields DateTime::fields() const
{
    const qint64 secs = floorDiv(m_us, kMicrosPerSecond);
    const int micros = static_cast<int>(floorMod(m_us, kMicrosPerSecond));
    if (!m_utc) {
        const std::time_t t = static_cast<std::time_t>(secs);
        std::tm tm{};
        if (localtime_r(&t, &tm)) {
            return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                    tm.tm_min,         tm.tm_sec,     micros,     tm.tm_wday == 0 ? 7 : tm.tm_wday};
        }
        // Beyond what the C library can break down: fall back to UTC fields.
    }
    const qint64 days = floorDiv(secs, kSecondsPerDay);
    const qint64 sod = floorMod(secs, kSecondsPerDay);
    const Civil c = civilFromDays(days);
    // Day 0 was a Thursday, so adding 3 makes Monday 0 before the final 1: day 0 gives 4.
    return {static_cast<int>(c.year),
            c.month,
            c.day,
            static_cast<int>(sod / 3600),
            static_cast<int>(sod % 3600 / 60),
            static_cast<int>(sod % 60),
            micros,
            static_cast<int>(floorMod(days + 3, 7)) + 1};
}

// Compares the dates each value shows in its own zone. The same instant marked UTC in one and
// local in the other can therefore give false; convert both to one zone when that matters.
bool DateTime::isSameDay(const DateTime &other) const
{
    const Fields a = fields();
    const Fields b = other.fields();
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

std::string DateTime::format(char separator) const
{
    const Fields f = fields();
    std::string s;
    s.reserve(32);
    // Years outside 0..9999 get a sign and six digits, a form parse accepts: 12345 is written as
    // "+012345". The sign is written apart because pad needs a positive value.
    if (f.year >= 0 && f.year <= 9999)
        s += pad(f.year, 4);
    else
        s += (f.year < 0 ? "-" : "+") + pad(f.year < 0 ? -static_cast<qint64>(f.year) : f.year, 6);
    s += '-';
    s += pad(f.month, 2);
    s += '-';
    s += pad(f.day, 2);
    s += separator;
    s += pad(f.hour, 2);
    s += ':';
    s += pad(f.minute, 2);
    s += ':';
    s += pad(f.second, 2);
    s += '.';
    s += pad(f.micros / 1000, 3);
    // Milliseconds are written even when zero, the last three digits only when needed: 123000
    // gives ".123" and 123456 gives ".123456".
    if (f.micros % 1000 != 0)
        s += pad(f.micros % 1000, 3);
    if (m_utc)
        s += 'Z';
    return s;
}

std::string DateTime::toIso8601() const { return format('T'); }

std::string DateTime::toString() const { return format(' '); }

// Rounds down to the millisecond, so -1 us becomes -1 ms instead of 0.
QDateTime DateTime::toQDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(floorDiv(m_us, 1000), m_utc ? Qt::UTC : Qt::LocalTime);
}

// Only Qt::LocalTime stays local. A value with a fixed offset or a named zone keeps its instant
// but is marked UTC.
DateTime DateTime::fromQDateTime(const QDateTime &dt)
{
    return fromMicrosSinceEpoch(dt.toMSecsSinceEpoch() * 1000, dt.timeSpec() != Qt::LocalTime);
}

DateTime DateTimeConverter::fromJson(const Json &v)
{
    if (!v.is_string())
        throw TypeError(std::string("expected a date-time string, got ") + v.type_name());
    // The shift moves the instant and keeps the mark, so "2024-05-01T09:00:00Z" is read as 14:00
    // UTC.
    return DateTime::parse(v.get_ref<const std::string &>()).addSeconds(shiftSeconds);
}

Json DateTimeConverter::toJson(const DateTime &d) { return d.toIso8601(); }
