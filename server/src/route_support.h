#pragma once

#include "forms.h"
#include "store.h"
#include "timeutil.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// Field rules and answers shared by the service's route areas.
namespace presentia::server {

inline constexpr size_t kMaxUniqueIdLength = 200;
inline constexpr size_t kMaxLaptopIdLength = 200;
inline constexpr size_t kMaxVersionLength = 32;
inline constexpr size_t kMaxReasonLength = 1000;
inline constexpr size_t kMaxDateLength = 40;
inline constexpr auto kMaxLeaveSpan = std::chrono::days{365};
inline constexpr std::int64_t kMaxId = std::numeric_limits<std::int64_t>::max();
// Bodies before sign-in only ever carry a sign-in or a version check.
inline constexpr size_t kOpenFormBytes = 8 * 1024;
inline constexpr size_t kSignedInFormBytes = 64 * 1024;

inline constexpr const char *kUnauthenticated = "Unauthenticated.";
inline constexpr const char *kOtherUserMessage = "The user_id field does not match the signed-in user.";

// The user_id field of a tracking post, which must name the signed-in user.
std::int64_t trackedUser(const Form &form, std::int64_t signedIn);
int clockField(const Form &form, const std::string &name);
Day dayField(const Form &form, const std::string &name);
bool plainVersion(const std::string &v);
std::string quotaMessage(ScreenshotQuota::Limit over, const ScreenshotQuota &quota);
// Throws the 429 answer while sign-ins from this client must wait.
void throwIfWaiting(std::chrono::milliseconds wait);
std::vector<LeaveRow> approvedSpecificTime(std::vector<LeaveRow> leaves);

} // namespace presentia::server
