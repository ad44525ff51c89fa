#pragma once
#include "Models/AllLeaveModel/all_leave_model.h"
#include "Models/AttendanceData/attendance_data_model.h"
#include "Providers/AttendaceDataProvider/future_provider.h"
#include "Service/session_access.h"

#include <QCoro/QCoroTask>
#include <QString>

class ProviderContainer;

// The month's attendance list, on a client made for this call only. The session is read
// through ref, and a 401 "Unauthenticated." signs out through it. forceRefresh skips
// today's cached answer before sending (it is still the fallback on failure).
QCoro::Task<AttendanceDataModel> getUserAttendace(ProviderContainer *ref, bool forceRefresh);
// The same request with the given bearer token, always sent; a 401 never signs out. The
// answer is kept only while `session` is still the one it was asked under.
QCoro::Task<AttendanceDataModel> getUserAttendace2(SessionAccess &session, QString token);

using AttendanceDataProvider = FutureProvider<AttendanceDataModel>;
using LeaveProvider = FutureProvider<AllLeavesModel>;
