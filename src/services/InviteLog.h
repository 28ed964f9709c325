#pragma once
// What the invite code's host and guest have to say: each attempt, each route and each failure,
// with its reason.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcInvite)
