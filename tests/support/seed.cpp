/*
 * Reads numbers from the environment; TestSeed also prints its number beside the running test's
 * name.
 */
#include "support/seed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace cmdlink::test {

uint64_t EnvironmentNumber(const char *variable, uint64_t fallback)
{
    const char *text = std::getenv(variable);
    // Base 0 lets the prefix choose: 16, 0x10 and 020 all give 16. Text without a number gives 0,
    // not fallback.
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
}

uint64_t TestSeed(const char *variable, uint64_t fallback)
{
    const uint64_t seed = EnvironmentNumber(variable, fallback);
    // Null when no test is running; both names then print empty.
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::printf("%s.%s: seed %llu (%s=N picks another)\n", test != nullptr ? test->test_suite_name() : "",
                test != nullptr ? test->name() : "", static_cast<unsigned long long>(seed), variable);
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}

} // namespace cmdlink::test
