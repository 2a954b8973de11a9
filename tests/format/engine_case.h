// Table rows for the format engine: a format with its arguments, the
// destination size, and the result and destination bytes expected.
#ifndef CMDLINK_TESTS_FORMAT_ENGINE_CASE_H
#define CMDLINK_TESTS_FORMAT_ENGINE_CASE_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "cmdlink/checked.h"
#include "typed_args.h"

namespace cmdlink::test {

// Bytes the engine never wrote keep this value; the destination is followed
// by guard bytes of it too.
inline constexpr char kUntouched = '~';
inline constexpr std::size_t kGuard = 16;

inline int CallEngine(char *dest, std::size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = SecVsnprintfImpl(dest, size, format, args);
    va_end(args);
    return result;
}

// bytes: the destination from its start up to the first byte left alone;
// everything after it, up to the size and through the guard, is untouched.
struct EngineCase {
    int line;
    std::size_t size;
    const char *format;
    Args args;
    int result;
    std::string bytes;
};

// A row whose output fits: the text, a terminator, a result of its length.
inline EngineCase Fits(int line, const char *format, Args args, const std::string &text)
{
    return {line, text.size() + 8, format, std::move(args), static_cast<int>(text.size()), text + '\0'};
}

inline void ExpectEngine(const EngineCase &c)
{
    SCOPED_TRACE(testing::Message() << "row at line " << c.line << ": \"" << c.format << "\", size "
                                    << c.size);
    std::vector<char> dest(c.size + kGuard, kUntouched);
    const int result =
        Apply(c.args, [&](auto... a) { return CallEngine(dest.data(), c.size, c.format, a...); });
    EXPECT_EQ(result, c.result);
    std::string expected = c.bytes;
    ASSERT_LE(expected.size(), c.size) << "row expects bytes past the destination";
    expected.resize(c.size + kGuard, kUntouched);
    EXPECT_EQ(std::string(dest.begin(), dest.end()), expected);
}

} // namespace cmdlink::test

#endif
