#pragma once
#include <QLoggingCategory>

// One category per subsystem; enable or silence with QT_LOGGING_RULES.
Q_DECLARE_LOGGING_CATEGORY(lcApp)     // start-up, window, routes
Q_DECLARE_LOGGING_CATEGORY(lcStore)   // local store
Q_DECLARE_LOGGING_CATEGORY(lcSession) // session and activity monitor
Q_DECLARE_LOGGING_CATEGORY(lcNet)     // backend access and response cache
Q_DECLARE_LOGGING_CATEGORY(lcTask)    // detached work
Q_DECLARE_LOGGING_CATEGORY(lcUi)      // pages and widgets
Q_DECLARE_LOGGING_CATEGORY(lcNative)  // native screen capture and screen state
