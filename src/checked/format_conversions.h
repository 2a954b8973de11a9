// The format engine's conversions. Each takes the completed record and the
// value the parser fetched for it, produces its text (with prefix and fill)
// and hands every piece to the writer.
#ifndef CMDLINK_SRC_CHECKED_FORMAT_CONVERSIONS_H
#define CMDLINK_SRC_CHECKED_FORMAT_CONVERSIONS_H

#include <cstddef>
#include <cstdint>

#include "format_attr.h"
#include "format_writer.h"

namespace cmdlink::checked {

inline constexpr const char kLowerDigits[] = "0123456789abcdefx"; // [16]: prefix letter
inline constexpr const char kUpperDigits[] = "0123456789ABCDEFX";

// c, C, s and S: C and S are wide unless a modifier chose otherwise.
inline void SecSetUpText(SecFormatAttr &attr, unsigned char letter)
{
    if ((letter == 'C' || letter == 'S') &&
        (attr.flags & (SEC_FLAG_WIDE | SEC_FLAG_SHORT | SEC_FLAG_LONG)) == 0) {
        attr.flags |= SEC_FLAG_WIDE;
    }
}

// d, i, u, o, x, X and p. Returns whether the value is read as a 64-bit
// integer rather than an int: the first matching row of the value table
// decides, so h and hh win over j, z and t but not over l, ll, I64 or L.
inline bool SecSetUpInteger(SecFormatAttr &attr, unsigned char letter)
{
    attr.digits = kLowerDigits;
    attr.radix = 16;
    switch (letter) {
    case 'd':
    case 'i':
        attr.flags |= SEC_FLAG_SIGNED;
        attr.radix = 10;
        break;
    case 'u':
        attr.radix = 10;
        break;
    case 'o':
        attr.radix = 8;
        if ((attr.flags & SEC_FLAG_ALTERNATE) != 0) {
            attr.flags |= SEC_FLAG_FORCE_OCTAL;
        }
        break;
    case 'X':
        attr.digits = kUpperDigits;
        [[fallthrough]];
    case 'x':
        if ((attr.flags & SEC_FLAG_ALTERNATE) != 0) {
            attr.prefix[0] = '0';
            attr.prefix[1] = attr.digits[16];
            attr.prefixLength = 2;
        }
        break;
    default: // 'p'
        attr.precision = 0;
        attr.flags |= SEC_FLAG_POINTER | SEC_FLAG_I64 | SEC_FLAG_ALTERNATE;
        attr.prefix[0] = '0';
        attr.prefix[1] = attr.digits[16];
        attr.prefixLength = 2;
        break;
    }
    const int flags = attr.flags;
    if ((flags & (SEC_FLAG_I64 | SEC_FLAG_LONGLONG | SEC_FLAG_LONG)) != 0) {
        return true;
    }
    return (flags & (SEC_FLAG_CHAR | SEC_FLAG_SHORT)) == 0 &&
           (flags & (SEC_FLAG_PTRDIFF | SEC_FLAG_SIZE | SEC_FLAG_INTMAX)) != 0;
}

// A floating value as fetched: a long double for L and q, else a double.
struct SecFloatValue {
    bool isLong;
    double value;
    long double longValue;
};

// What a floating conversion needs before it formats anything: its buffer
// size, where buffer and specification copy live, or that it is refused.
struct SecFloatPlan {
    bool refused;     // precision above its limit: no text
    int bufferSize;   // for the platform's formatting, terminator included
    bool heapBuffer;  // bufferSize exceeds convertBuffer
    bool heapCopy;    // the specification does not fit the 16-byte scratch
};

// Applies the floating conversion's precision rules to attr and plans it;
// specLength counts the specification from '%' through the letter.
SecFloatPlan SecPlanFloat(SecFormatAttr &attr, unsigned char letter, size_t specLength);

// The character, wide character, string or integer conversion; the value is
// the argument as fetched (an int, a pointer, or the integer's bits with an
// int zero-extended).
void SecConvertChar(SecFormatAttr &attr, int value, SecFormatWriter &out);
void SecConvertString(SecFormatAttr &attr, const void *value, SecFormatWriter &out);
void SecConvertInteger(SecFormatAttr &attr, uint64_t bits, SecFormatWriter &out);

// e, E, f, F, g, G: spec points at the '%' that opened the specification,
// letter at its conversion letter. Leaves errno as it was.
void SecConvertFloat(SecFormatAttr &attr, const char *spec, const char *letter, const SecFloatValue &value,
                     SecFormatWriter &out);

} // namespace cmdlink::checked

#endif
