// Fuzz target for the floating conversions of a double: the engine's text
// and result must be the C library's snprintf's, byte for byte, cut or
// whole, in every rounding mode.
//
// Input, little endian: 8 bytes of the double's bits; 1 byte of flags (bits
// 0 to 4: '-', '+', ' ', '#', '0'); 1 byte choosing the letter (of
// "eEfFgG") and the rounding mode; 2 bytes of width (signed, -300 to 300);
// 2 bytes of precision (signed, -1 and below for none, up to 400); 2 bytes
// of destination size (1 to 1024). Missing bytes read as zero.
#include <cfenv>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmdlink/checked.h"

namespace {

constexpr size_t kRoom = 1024;
constexpr size_t kGuard = 16;
constexpr char kUntouched = '~';
constexpr int kModes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint64_t Take(size_t n)
    {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i, ++pos_) {
            v |= uint64_t{pos_ < size_ ? data_[pos_] : uint8_t{0}} << (8 * i);
        }
        return v;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

int Engine(char *dest, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = SecVsnprintfImpl(dest, size, format, args);
    va_end(args);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    const uint64_t bits = in.Take(8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    const auto flags = static_cast<unsigned>(in.Take(1));
    const auto choice = static_cast<unsigned>(in.Take(1));
    const int width = static_cast<int16_t>(in.Take(2)) % 301;
    const int precision = static_cast<int16_t>(in.Take(2)) % 401;
    const size_t destSize = in.Take(2) % kRoom + 1;

    char format[16];
    char *at = format;
    *at++ = '%';
    for (int i = 0; i < 5; ++i) {
        if ((flags & (1U << i)) != 0) {
            *at++ = "-+ #0"[i];
        }
    }
    *at++ = '*';
    *at++ = '.';
    *at++ = '*';
    *at++ = "eEfFgG"[choice % 6];
    *at = '\0';

    const int mode = kModes[(choice / 6) % 4];
    if (std::fesetround(mode) != 0) {
        std::abort();
    }
    static char reference[kRoom * 2];
    // NOLINTNEXTLINE(clang-diagnostic-format-nonliteral): the directive is built above
    const int length = std::snprintf(reference, sizeof reference, format, width, precision, value);
    if (length < 0 || static_cast<size_t>(length) >= sizeof reference) {
        (void)std::fesetround(FE_TONEAREST);
        return -1; // too long to compare here
    }
    static char dest[kRoom + kGuard];
    std::memset(dest, kUntouched, sizeof dest);
    const int result = Engine(dest, destSize, format, width, precision, value);
    (void)std::fesetround(FE_TONEAREST);

    const bool fits = static_cast<size_t>(length) < destSize;
    const size_t kept = fits ? static_cast<size_t>(length) : destSize - 1;
    if (result != (fits ? length : SEC_PRINTF_TRUNCATED) || std::memcmp(dest, reference, kept) != 0 ||
        dest[kept] != '\0') {
        (void)std::fprintf(stderr, "float_fuzz: \"%s\" (width %d, precision %d) of %a, size %zu: %d \"%.*s\"",
                           format, width, precision, value, destSize, result, static_cast<int>(kept), dest);
        (void)std::fprintf(stderr, ", expected %d \"%s\"\n", length, reference);
        std::abort();
    }
    for (size_t i = kept + 1; i < destSize + kGuard; ++i) {
        if (dest[i] != kUntouched) {
            std::abort(); // written past the text
        }
    }
    return 0;
}
