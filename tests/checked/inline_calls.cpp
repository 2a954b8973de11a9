// The inline interface's side of inline_interface_test: this file alone
// includes the library's header with CMDLINK_INLINE_CHECKED defined.
#define CMDLINK_INLINE_CHECKED
#include "inline_calls.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "copy_fill_cases.h"

namespace cmdlink::test::inline_calls {

namespace {

using namespace cmdlink::test::cases;

// The arena's address, hidden from the optimiser: the wrappers then know
// nothing of the destination's object, as with any pointer a caller is
// handed, so only the counts and sizes are constants. (A known object would
// take the calls whose destination size exceeds it to the exported function,
// with a warning.)
unsigned char *Opaque(unsigned char *arena)
{
    asm("" : "+r"(arena));
    return arena;
}

template <auto Wrapper, size_t I>
int CopyCaseCall(unsigned char *arena)
{
    constexpr CopyCase c = kCopyCases[I];
    unsigned char *base = Opaque(arena);
    return Wrapper(At(base, c.dest), c.destMax, At(base, c.src), c.count);
}

template <auto Wrapper, size_t I>
int TopCaseCall(unsigned char *arena)
{
    constexpr TopCase c = kTopCases[I];
    unsigned char *base = Opaque(arena);
    void *dest = c.dest == kRaw ? reinterpret_cast<void *>(c.destRaw) : At(base, c.dest);
    const void *src = c.src == kRaw ? reinterpret_cast<const void *>(c.srcRaw) : At(base, c.src);
    return Wrapper(dest, c.destMax, src, c.count);
}

template <auto Wrapper, size_t I>
int FillCaseCall(unsigned char *arena)
{
    constexpr FillCase c = kFillCases[I];
    return Wrapper(At(Opaque(arena), c.dest), c.destMax, c.value, c.count);
}

template <auto Wrapper, size_t... I>
constexpr std::array<CaseCall, sizeof...(I)> CopyCalls(std::index_sequence<I...>)
{
    return {&CopyCaseCall<Wrapper, I>...};
}

template <auto Wrapper, size_t... I>
constexpr std::array<CaseCall, sizeof...(I)> TopCalls(std::index_sequence<I...>)
{
    return {&TopCaseCall<Wrapper, I>...};
}

template <auto Wrapper, size_t... I>
constexpr std::array<CaseCall, sizeof...(I)> FillCalls(std::index_sequence<I...>)
{
    return {&FillCaseCall<Wrapper, I>...};
}

template <auto Wrapper>
constexpr auto kCopyCalls = CopyCalls<Wrapper>(std::make_index_sequence<std::size(kCopyCases)>{});
template <auto Wrapper>
constexpr auto kTopCalls = TopCalls<Wrapper>(std::make_index_sequence<std::size(kTopCases)>{});
template <auto Wrapper>
constexpr auto kFillCalls = FillCalls<Wrapper>(std::make_index_sequence<std::size(kFillCases)>{});

} // namespace

const Copy kCopies[3] = {
    {"memcpy_s", true, kCopyCalls<&memcpy_s>.data(), kTopCalls<&memcpy_s>.data()},
    {"memcpy_sOptAsm", true, kCopyCalls<&memcpy_sOptAsm>.data(), kTopCalls<&memcpy_sOptAsm>.data()},
    {"memcpy_sOptTc", false, kCopyCalls<&memcpy_sOptTc>.data(), kTopCalls<&memcpy_sOptTc>.data()},
};

const Fill kFills[3] = {
    {"memset_s", true, kFillCalls<&memset_s>.data()},
    {"memset_sOptAsm", true, kFillCalls<&memset_sOptAsm>.data()},
    {"memset_sOptTc", false, kFillCalls<&memset_sOptTc>.data()},
};

#if defined(__OPTIMIZE__)
const bool kConstantsSeen = true;
#else
const bool kConstantsSeen = false;
#endif

} // namespace cmdlink::test::inline_calls
