// The calls of the copy and fill tables (copy_fill_cases.h) made through the
// inline interface, one function per case of each table (inline_calls.cpp):
// each passes its case's count and destination size as constants, as a
// caller's code would.
#ifndef CMDLINK_TESTS_CHECKED_INLINE_CALLS_H
#define CMDLINK_TESTS_CHECKED_INLINE_CALLS_H

#include <cstddef>
#include <ostream>

namespace cmdlink::test::inline_calls {

// Makes one case's call on an arena and returns its result code.
using CaseCall = int (*)(unsigned char *arena);

// One copy wrapper: name and checksBound as in support/checked_variants.h;
// the calls of kCopyCases and of kTopCases, by index.
struct Copy {
    const char *name;
    bool checksBound;
    const CaseCall *cases;
    const CaseCall *top;
};

struct Fill {
    const char *name;
    bool checksBound;
    const CaseCall *cases;
};

extern const Copy kCopies[3];
extern const Fill kFills[3];

// Whether this build lets the wrappers take a call's count as a constant:
// only an optimised build sees through a call to its constant arguments.
extern const bool kConstantsSeen;

inline void PrintTo(const Copy &c, std::ostream *os)
{
    *os << c.name;
}
inline void PrintTo(const Fill &f, std::ostream *os)
{
    *os << f.name;
}

} // namespace cmdlink::test::inline_calls

#endif
