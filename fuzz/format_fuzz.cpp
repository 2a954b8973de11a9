// Fuzz target for the format engine. The input is a destination size, a
// format and the bytes its arguments are made of; the parser is fed typed
// values from those bytes (so every format gets arguments of the types it
// asks for) and writes into a destination with guard bytes on both sides.
//
// Input: 2 bytes of size (little endian, 1 to 1024), the format up to the
// first zero byte, then argument bytes (zeros once they run out).
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "format/parser.h"

namespace {

using cmdlink::format::Parser;

constexpr size_t kGuard = 16;
constexpr unsigned char kGuardByte = 0xA5;
constexpr unsigned char kUntouched = 0x5A;

// Strings every pointer argument may point at. Each ends in at least four
// zero bytes at a multiple of four, so it is terminated read as narrow or
// as wide text.
struct alignas(wchar_t) PoolString {
    char bytes[48];
};
const PoolString kNarrowPool[] = {
    {""}, {"abc"}, {"a string of exactly forty characters...."}, {"\xc3\xa9\xe2\x82\xac"}};
const wchar_t *const kWidePool[] = {L"", L"wide", L"\u00e9\u20ac\U0001F600", L"a\u0141b", L"\xD800"};

class FuzzArgs {
public:
    FuzzArgs(const uint8_t *data, size_t size, bool smallInts)
        : data_(data), size_(size), smallInts_(smallInts)
    {
    }

    int NextInt()
    {
        const auto v = static_cast<int32_t>(Take(4));
        // Floating conversions format every digit of a width or precision.
        return smallInts_ ? v % 4096 : v;
    }
    uint64_t NextInt64() { return Take(8); }
    double NextDouble()
    {
        const uint64_t bits = Take(8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    long double NextLongDouble() { return static_cast<long double>(NextDouble()); }

    const void *NextPointer()
    {
        const auto pick = static_cast<unsigned>(Take(1));
        if (pick == 0) {
            return nullptr;
        }
        if (pick < 64) {
            return kNarrowPool[pick % std::size(kNarrowPool)].bytes;
        }
        if (pick < 128) {
            return kWidePool[pick % std::size(kWidePool)];
        }
        // Text from the input itself, padded so that it is terminated either way.
        const size_t length = pick % 32;
        std::vector<wchar_t> &text = owned_.emplace_back(length / sizeof(wchar_t) + 2, L'\0');
        for (size_t i = 0; i < length; ++i) {
            reinterpret_cast<char *>(text.data())[i] = static_cast<char>(Take(1));
        }
        return text.data();
    }

private:
    uint64_t Take(size_t n)
    {
        uint64_t v = 0;
        for (size_t i = 0; i < n && pos_ < size_; ++i) {
            v |= uint64_t{data_[pos_++]} << (8 * i);
        }
        return v;
    }

    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
    bool smallInts_;
    std::vector<std::vector<wchar_t>> owned_;
};

// Floating conversions format every digit they are asked for; long digit
// runs there only make the run slow.
bool TooSlow(const char *format, bool hasFloat)
{
    if (!hasFloat) {
        return false;
    }
    int run = 0;
    for (const char *p = format; *p != '\0'; ++p) {
        run = (*p >= '0' && *p <= '9') ? run + 1 : 0;
        if (run > 4) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Multibyte sequences of every length.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): set-up, before the fuzzer starts a thread
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
        (void)std::fputs("format_fuzz: no C.UTF-8 locale\n", stderr);
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return -1;
    }
    const size_t destSize = ((data[0] | data[1] << 8) % 1024) + 1;
    data += 2;
    size -= 2;
    const auto *zero = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const size_t formatLength = zero != nullptr ? static_cast<size_t>(zero - data) : size;
    const std::vector<char> format(data, data + formatLength);
    std::vector<char> formatText(format);
    formatText.push_back('\0');
    const bool hasFloat = std::strpbrk(formatText.data(), "eEfFgG") != nullptr;
    if (TooSlow(formatText.data(), hasFloat)) {
        return -1;
    }
    const size_t argStart = zero != nullptr ? formatLength + 1 : size;

    std::vector<unsigned char> buffer(destSize + 2 * kGuard, kGuardByte);
    std::memset(buffer.data() + kGuard, kUntouched, destSize);
    char *dest = reinterpret_cast<char *>(buffer.data() + kGuard);

    Parser<FuzzArgs> parser(dest, static_cast<int>(destSize), data + argStart, size - argStart, hasFloat);
    const int result = parser.Run(formatText.data());

    for (size_t i = 0; i < kGuard; ++i) {
        if (buffer[i] != kGuardByte || buffer[kGuard + destSize + i] != kGuardByte) {
            std::abort(); // written outside the destination
        }
    }
    if (result >= 0) {
        if (static_cast<size_t>(result) >= destSize || dest[result] != '\0') {
            std::abort(); // a count must be followed by its terminator
        }
        for (size_t i = static_cast<size_t>(result) + 1; i < destSize; ++i) {
            if (static_cast<unsigned char>(dest[i]) != kUntouched) {
                std::abort(); // written behind the terminator
            }
        }
    } else if (result == SEC_PRINTF_TRUNCATED) {
        if (dest[destSize - 1] != '\0') {
            std::abort();
        }
    } else if (result != SEC_PRINTF_INVALID || dest[0] != '\0') {
        std::abort();
    }
    return 0;
}
