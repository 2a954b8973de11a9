// A floating conversion that the platform's formatting refuses (a negative
// result) fails the call: the value is never left out of a text that then
// passes for whole. The platform's vsnprintf is stood in for by one that
// refuses a single directive and formats every other as usual.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>

#include <dlfcn.h>

#include "cmdlink/checked.h"

namespace {

// The directive the engine hands over for "%#G" with no width.
constexpr char kRefused[] = "%#*.*G";

using VsnprintfFunction = int (*)(char *, size_t, const char *, va_list);

} // namespace

extern "C" int vsnprintf(char *s, size_t n, const char *format, va_list args)
{
    if (std::strcmp(format, kRefused) == 0) {
        return -1;
    }
    static const auto real = reinterpret_cast<VsnprintfFunction>(dlsym(RTLD_NEXT, "vsnprintf"));
    return real(s, n, format, args);
}

TEST(FormatPlatformFailure, ARefusedFloatingConversionFailsTheCall)
{
    char dest[32];
    std::memset(dest, '~', sizeof dest);
    // An infinity is always the platform's to format.
    EXPECT_EQ(sprintf_s(dest, sizeof dest, "ab%#G", HUGE_VAL), -1);
    EXPECT_EQ(dest[0], '\0');
    // Other floating conversions reach the real formatting.
    EXPECT_EQ(sprintf_s(dest, sizeof dest, "%#g|%+.1f", 1.5, 2.5), 12);
    EXPECT_EQ(std::string(dest), "1.50000|+2.5");
}
