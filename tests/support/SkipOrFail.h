// Skipping a test whose outside tool or privilege is missing: outside CI the test is skipped
// with the reason; under CI=true (where scripts/setup-deps.sh installs every tool and the
// run has root) a missing tool is a broken set-up, so the test fails instead of passing
// silently.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace TrovTest {

inline bool InCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

}  // namespace TrovTest

// Use inside a test body or SetUp: returns from it (skipped or failed).
#define TROV_SKIP_OR_FAIL_IN_CI(reason)                             \
    do {                                                            \
        if (::TrovTest::InCi())                                     \
            GTEST_FAIL() << "required under CI=true: " << (reason); \
        GTEST_SKIP() << (reason);                                   \
    } while (0)
