// Typed argument lists for format tests: a row of a table holds its
// arguments as values, and Apply passes them on as real variadic arguments,
// so the engine reads them through a va_list exactly as a caller's.
#ifndef CMDLINK_TESTS_FORMAT_TYPED_ARGS_H
#define CMDLINK_TESTS_FORMAT_TYPED_ARGS_H

#include <cstddef>
#include <cstdlib>
#include <vector>

namespace cmdlink::test {

struct Arg {
    enum Kind {
        kInt,
        kLong,
        kDouble,
        kLongDouble,
        kPointer
    } kind;
    int i = 0;
    long long l = 0;
    double d = 0;
    long double ld = 0;
    const void *p = nullptr;
};

inline Arg I(int v)
{
    Arg a{Arg::kInt};
    a.i = v;
    return a;
}
inline Arg L(long long v)
{
    Arg a{Arg::kLong};
    a.l = v;
    return a;
}
inline Arg D(double v)
{
    Arg a{Arg::kDouble};
    a.d = v;
    return a;
}
inline Arg LD(long double v)
{
    Arg a{Arg::kLongDouble};
    a.ld = v;
    return a;
}
inline Arg P(const void *v)
{
    Arg a{Arg::kPointer};
    a.p = v;
    return a;
}

using Args = std::vector<Arg>;

// The most arguments one call passes; every combination of kinds up to it
// is instantiated once per callable.
inline constexpr std::size_t kMaxArgs = 4;

// Calls fn with the values of args as its parameters, each with its kind's type.
template <typename Fn, typename... T>
int Apply(const Args &args, Fn &&fn, T... values)
{
    if constexpr (sizeof...(T) < kMaxArgs) {
        constexpr std::size_t i = sizeof...(T);
        if (i < args.size()) {
            const Arg &a = args[i];
            switch (a.kind) {
            case Arg::kInt:
                return Apply(args, fn, values..., a.i);
            case Arg::kLong:
                return Apply(args, fn, values..., a.l);
            case Arg::kDouble:
                return Apply(args, fn, values..., a.d);
            case Arg::kLongDouble:
                return Apply(args, fn, values..., a.ld);
            case Arg::kPointer:
                return Apply(args, fn, values..., a.p);
            }
        }
    } else if (args.size() > kMaxArgs) {
        std::abort(); // a table row with more arguments than the dispatcher takes
    }
    return fn(values...);
}

} // namespace cmdlink::test

#endif
