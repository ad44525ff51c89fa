#pragma once

// What a correction form sends, read into the times it stands for, with the messages a person
// reads when it cannot be used.

#include "timeutil.h"

#include <optional>
#include <string>

namespace presentia::server::console {

inline constexpr size_t kMaxCorrectionReason = 500;

struct CorrectionTimes {
    TimePoint in;
    std::optional<TimePoint> out; // none: the person is still in
};

// "HH:MM" office-in and office-out on `day`, company time; an office-out earlier than the
// office-in is on the next day, and an empty one leaves the record open. Throws HttpError (422)
// saying what is wrong, also for a time after `now`.
CorrectionTimes correctionTimes(const Day &day, const std::string &in, const std::string &out, TimePoint now);

// "09:30", or "02:00 the next day" when `t` is not on `day`; "still in" for none.
std::string correctionClock(const Day &day, const std::optional<TimePoint> &t);

} // namespace presentia::server::console
