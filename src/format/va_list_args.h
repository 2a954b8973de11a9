// The format engine's argument source over a va_list.
#ifndef CMDLINK_SRC_FORMAT_VA_LIST_ARGS_H
#define CMDLINK_SRC_FORMAT_VA_LIST_ARGS_H

#include <cstdarg>
#include <cstdint>

namespace cmdlink::format {

// Reads the list it is given in place, advancing it. A caller that must
// leave a list untouched hands over a va_copy of it (on x86-64 a va_list
// parameter points at the caller's own state).
class VaListArgs {
public:
    explicit VaListArgs(va_list *list) : list_(list) {}
    VaListArgs(const VaListArgs &) = delete;
    VaListArgs &operator=(const VaListArgs &) = delete;

    // The list was started (or copied) by whoever handed it over, which the
    // analyzer cannot follow through the pointer.
    // NOLINTBEGIN(clang-analyzer-valist.Uninitialized)
    int NextInt() { return va_arg(*list_, int); }
    uint64_t NextInt64() { return va_arg(*list_, uint64_t); }
    const void *NextPointer() { return va_arg(*list_, const void *); }
    double NextDouble() { return va_arg(*list_, double); }
    long double NextLongDouble() { return va_arg(*list_, long double); }
    // NOLINTEND(clang-analyzer-valist.Uninitialized)

private:
    va_list *list_;
};

} // namespace cmdlink::format

#endif
