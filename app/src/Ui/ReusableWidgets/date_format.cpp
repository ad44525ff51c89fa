/*
 * Turns the held calendar fields into English text by way of ICU, whatever the user's own locale
 * is.
 */
#include "Ui/ReusableWidgets/date_format.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

QString formatDate(const DateTime &value, const char *pattern)
{
    // The fields as held, carried over UTC so no zone moves them.
    const DateTime asUtc = DateTime::utc(value.year(), value.month(), value.day(), value.hour(), value.minute(),
                                         value.second());
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(pattern), icu::Locale("en", "US"), status);
    // A pattern ICU rejects gives an empty string.
    if (U_FAILURE(status))
        return {};
    // The formatter takes ownership of the zone. It must match the UTC value above, or the hour
    // and even the day could shift.
    format.adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    icu::UnicodeString out;
    // UDate counts milliseconds, hence the division.
    format.format(static_cast<UDate>(asUtc.microsSinceEpoch() / 1000), out);
    std::string utf8;
    out.toUTF8String(utf8);
    return QString::fromStdString(utf8);
}
