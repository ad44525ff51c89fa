/*
 * Defines the logging categories, each starting at info level, so debug messages stay off until a
 * rule enables them.
 */
#include "Support/logging.h"

Q_LOGGING_CATEGORY(lcApp, "presentia.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStore, "presentia.store", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSession, "presentia.session", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNet, "presentia.net", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTask, "presentia.task", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "presentia.ui", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNative, "presentia.native", QtInfoMsg)
