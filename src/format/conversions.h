// The format engine's conversions. Each takes the completed record and the
// value the parser fetched for it, produces its text (with prefix and fill)
// and hands every piece to the writer.
#ifndef CMDLINK_SRC_FORMAT_CONVERSIONS_H
#define CMDLINK_SRC_FORMAT_CONVERSIONS_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "format_attr.h"
#include "tables.h"
#include "writer.h"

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

// What each conversion letter converts, built from the letter lists; every
// letter of class SEC_CHAR_TYPE has one, no other byte has any.
enum SecConversion : unsigned char {
    SEC_CONVERSION_NONE,
    SEC_CONVERSION_CHAR,      // c C
    SEC_CONVERSION_STRING,    // s S
    SEC_CONVERSION_FLOAT,     // e E f F g G
    SEC_CONVERSION_SIGNED,    // d i
    SEC_CONVERSION_UNSIGNED,  // u
    SEC_CONVERSION_OCTAL,     // o
    SEC_CONVERSION_HEX,       // x
    SEC_CONVERSION_HEX_UPPER, // X
    SEC_CONVERSION_POINTER,   // p
};

namespace detail {

constexpr std::array<unsigned char, 256> BuildConversionTable()
{
    std::array<unsigned char, 256> table{};
    Mark(table, "cC", static_cast<SecCharClass>(SEC_CONVERSION_CHAR));
    Mark(table, "sS", static_cast<SecCharClass>(SEC_CONVERSION_STRING));
    Mark(table, "eEfFgG", static_cast<SecCharClass>(SEC_CONVERSION_FLOAT));
    Mark(table, "di", static_cast<SecCharClass>(SEC_CONVERSION_SIGNED));
    Mark(table, "u", static_cast<SecCharClass>(SEC_CONVERSION_UNSIGNED));
    Mark(table, "o", static_cast<SecCharClass>(SEC_CONVERSION_OCTAL));
    Mark(table, "x", static_cast<SecCharClass>(SEC_CONVERSION_HEX));
    Mark(table, "X", static_cast<SecCharClass>(SEC_CONVERSION_HEX_UPPER));
    Mark(table, "p", static_cast<SecCharClass>(SEC_CONVERSION_POINTER));
    return table;
}

} // namespace detail

inline constexpr std::array<unsigned char, 256> SecConversionTable = detail::BuildConversionTable();

namespace detail {

constexpr bool ConversionsMatchTypeClass()
{
    for (int b = 0; b < 256; ++b) {
        const bool converts = SecConversionTable[static_cast<std::size_t>(b)] != SEC_CONVERSION_NONE;
        if (converts != (SecCharClassTable[static_cast<std::size_t>(b)] == SEC_CHAR_TYPE)) {
            return false;
        }
    }
    return true;
}

} // namespace detail

static_assert(detail::ConversionsMatchTypeClass());

// d, i, u, o, x, X and p. Returns whether the value is read as a 64-bit
// integer rather than an int: the first matching row of the value table
// decides, so h and hh win over j, z and t but not over l, ll, I64 or L.
inline bool SecSetUpInteger(SecFormatAttr &attr, unsigned char conversion)
{
    attr.digits = kLowerDigits;
    attr.radix = 16;
    switch (conversion) {
    case SEC_CONVERSION_SIGNED:
        attr.flags |= SEC_FLAG_SIGNED;
        attr.radix = 10;
        break;
    case SEC_CONVERSION_UNSIGNED:
        attr.radix = 10;
        break;
    case SEC_CONVERSION_OCTAL:
        attr.radix = 8;
        if ((attr.flags & SEC_FLAG_ALTERNATE) != 0) {
            attr.flags |= SEC_FLAG_FORCE_OCTAL;
        }
        break;
    case SEC_CONVERSION_HEX_UPPER:
        attr.digits = kUpperDigits;
        [[fallthrough]];
    case SEC_CONVERSION_HEX:
        if ((attr.flags & SEC_FLAG_ALTERNATE) != 0) {
            attr.prefix[0] = '0';
            attr.prefix[1] = attr.digits[16];
            attr.prefixLength = 2;
        }
        break;
    default: // SEC_CONVERSION_POINTER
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

// Which values besides the floating one the conversion specification takes from the
// argument list: it has a '*' in its width, in its precision.
struct SecFloatStars {
    bool width;
    bool precision;
};

// What a floating conversion needs before it formats anything: its buffer
// size, where buffer and specification copy live, or that it is refused.
struct SecFloatPlan {
    bool refused;    // precision above its limit: no text
    int bufferSize;  // for the platform's formatting, terminator included
    bool heapBuffer; // bufferSize exceeds convertBuffer
    bool heapCopy;   // the conversion specification does not fit the 16-byte scratch
};

// Applies the floating conversion's precision rules to attr and plans it;
// specLength counts the conversion specification from '%' through the letter.
SecFloatPlan SecPlanFloat(SecFormatAttr &attr, unsigned char letter, size_t specLength);

// The character, wide character, string or integer conversion; the value is
// the argument as fetched (an int, a pointer, or the integer's bits with an
// int zero-extended).
void SecConvertChar(SecFormatAttr &attr, int value, SecFormatWriter &out);
void SecConvertString(SecFormatAttr &attr, const void *value, SecFormatWriter &out);
void SecConvertInteger(SecFormatAttr &attr, uint64_t bits, SecFormatWriter &out);

// d, i, u, o, x or X with no flag, modifier, width or precision: the
// integer conversion's outcome for that case (its digits and sign are the
// whole output), without the record's set-up. Not for p.
void SecConvertPlainInteger(SecFormatAttr &attr, unsigned char conversion, unsigned int bits,
                            SecFormatWriter &out);

// e, E, f, F, g, G: spec points at the '%' that opened the conversion specification,
// letter at its conversion letter; stars says which '*' it holds. Leaves
// errno as it was.
void SecConvertFloat(SecFormatAttr &attr, const char *spec, const char *letter, SecFloatStars stars,
                     const SecFloatValue &value, SecFormatWriter &out);

} // namespace cmdlink::checked

#endif
