// Test helper for the GUI tests: waits that fail the Google Test when their condition never
// holds. (Qt Test's QTRY_ macros report to Qt Test's own result, which Google Test does not
// see: inside these tests a QTRY_ that times out would only leave the test body, passing.)
// The event loop runs while waiting, so queued signals and timers are delivered.
#pragma once

#include <gtest/gtest.h>

#include <QTest>

// Waits up to ms for expr to hold; a fatal failure (the test ends) when it never does.
#define TROV_WAIT_TRUE(expr, ms) \
    ASSERT_TRUE(QTest::qWaitFor([&]() { return static_cast<bool>(expr); }, ms)) << #expr

// Waits up to ms for actual == expected; a fatal failure with both values when it never is.
#define TROV_WAIT_EQ(actual, expected, ms)                                   \
    do {                                                                     \
        (void)QTest::qWaitFor([&]() { return (actual) == (expected); }, ms); \
        ASSERT_EQ(actual, expected);                                         \
    } while (0)
