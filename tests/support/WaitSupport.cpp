/*
 * Hands the waiting to Qt Test's qWaitFor, which processes events between checks.
 */
#include "WaitSupport.h"

#include <QTest>

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}
