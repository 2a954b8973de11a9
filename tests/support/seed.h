// Randomized tests follow a fixed seed unless an environment variable
// names another, so that every run checks the same cases and a failure
// found with another seed can be repeated.
#ifndef CMDLINK_TESTS_SUPPORT_SEED_H
#define CMDLINK_TESTS_SUPPORT_SEED_H

#include <cstdint>

namespace cmdlink::test {

// The number in the environment variable (decimal, 0x hex or 0 octal), or
// fallback when it is unset or empty.
uint64_t EnvironmentNumber(const char *variable, uint64_t fallback);
// EnvironmentNumber for a seed, printed and kept as the test's property
// "seed".
uint64_t TestSeed(const char *variable, uint64_t fallback);

} // namespace cmdlink::test

#endif
