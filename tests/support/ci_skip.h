#pragma once

#include <QString>

#include <gtest/gtest.h>

namespace vexo::test {

// CI sets CI=true (as the common CI services do); a developer's run leaves it unset.
inline bool inCi() {
    return qEnvironmentVariable("CI").compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

} // namespace vexo::test

// A test that can't reach its subject here (no mount, no second address, a missing tool or server)
// skips on a developer's machine; under CI=true it fails, so a run can't turn green without it. Like
// GTEST_SKIP it returns from the calling function.
#define VEXO_SKIP_OUTSIDE_CI(reason)                                                                         \
    do {                                                                                                     \
        if (::vexo::test::inCi())                                                                            \
            GTEST_FAIL() << (reason) << " (CI=true: a test that can't reach its subject fails)";             \
        else                                                                                                 \
            GTEST_SKIP() << (reason);                                                                        \
    } while (false)
