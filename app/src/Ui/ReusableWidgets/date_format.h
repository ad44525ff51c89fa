#pragma once
#include "Models/date_time.h"

#include <QString>

// Formats the calendar fields a value holds (in its own zone) with an ICU pattern in the
// locale "en_US": "d,MMMM,y", "EEEE", "hh:mma".
QString formatDate(const DateTime &value, const char *pattern);
