// The exported variants of the checked copy and fill, as tables to run a
// test over each.
#ifndef CMDLINK_TESTS_SUPPORT_CHECKED_VARIANTS_H
#define CMDLINK_TESTS_SUPPORT_CHECKED_VARIANTS_H

#include <cstddef>
#include <ostream>
#include <string>

#include "cmdlink/checked.h"

namespace cmdlink::test {

using CopyFunction = int (*)(void *dest, size_t destMax, const void *src, size_t count);
using FillFunction = int (*)(void *dest, size_t destMax, int c, size_t count);

// checksBound: the function refuses a destination size above SEC_MAX_LEN
// even when the call is otherwise acceptable (false only for the Tc variants).
struct CopyVariant {
    const char *name;
    CopyFunction call;
    bool checksBound;
};

struct FillVariant {
    const char *name;
    FillFunction call;
    bool checksBound;
};

inline void PrintTo(const CopyVariant &v, std::ostream *os)
{
    *os << v.name;
}
inline void PrintTo(const FillVariant &v, std::ostream *os)
{
    *os << v.name;
}

inline const CopyVariant kCopyVariants[] = {
    {"memcpy_s", memcpy_s, true},
    {"memcpy_sOptAsm", memcpy_sOptAsm, true},
    {"memcpy_sOptTc", memcpy_sOptTc, false},
};

inline const FillVariant kFillVariants[] = {
    {"memset_s", memset_s, true},
    {"memset_sOptAsm", memset_sOptAsm, true},
    {"memset_sOptTc", memset_sOptTc, false},
};

// Test names for the parameterized suites: the function's own name.
struct VariantName {
    template <typename Info>
    std::string operator()(const Info &info) const
    {
        return info.param.name;
    }
};

} // namespace cmdlink::test

#endif
