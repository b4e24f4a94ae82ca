#pragma once

#include <QString>

// The tests' fixture folder. ctest names it in the environment; the compiled-in path is the
// fall-back for a test started by hand. The environment wins because a compiler cache may hand
// one checkout an object built in another one, whose path is compiled in.
inline QString fixturesDir()
{
    const QString fromEnv = qEnvironmentVariable("ORVANTA_TEST_FIXTURES");
    return fromEnv.isEmpty() ? QStringLiteral(ORVANTA_TEST_FIXTURES) : fromEnv;
}
