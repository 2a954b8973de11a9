// The record of one conversion directive while the format engine reads
// and converts it, with the flag bits it collects.
#ifndef CMDLINK_SRC_FORMAT_FORMAT_ATTR_H
#define CMDLINK_SRC_FORMAT_FORMAT_ATTR_H

#include <cwchar>

namespace cmdlink::format {

// Integer digits are built backwards from this index; 512 is also the most
// digits an integer conversion produces.
inline constexpr int SEC_CONVERT_BUFFER_SIZE = 512;

// Bits of SecFormatAttr::flags, set by flag characters, length modifiers and
// the conversions themselves.
inline constexpr int SEC_FLAG_SIGN = 0x1;
inline constexpr int SEC_FLAG_SPACE = 0x2;
inline constexpr int SEC_FLAG_LEFT = 0x4;
inline constexpr int SEC_FLAG_ZERO = 0x8;
inline constexpr int SEC_FLAG_LONG = 0x10;
inline constexpr int SEC_FLAG_SHORT = 0x20;
inline constexpr int SEC_FLAG_SIGNED = 0x40;
inline constexpr int SEC_FLAG_ALTERNATE = 0x80;
inline constexpr int SEC_FLAG_NEGATIVE = 0x100;
inline constexpr int SEC_FLAG_FORCE_OCTAL = 0x200;
inline constexpr int SEC_FLAG_LONG_DOUBLE = 0x400;
inline constexpr int SEC_FLAG_WIDE = 0x800;
inline constexpr int SEC_FLAG_LONGLONG = 0x1000;
inline constexpr int SEC_FLAG_CHAR = 0x2000;
inline constexpr int SEC_FLAG_POINTER = 0x4000;
inline constexpr int SEC_FLAG_I64 = 0x8000;
inline constexpr int SEC_FLAG_PTRDIFF = 0x10000;
inline constexpr int SEC_FLAG_SIZE = 0x20000;
inline constexpr int SEC_FLAG_INTMAX = 0x40000;

// Limits of widths and precisions: digits may not extend a value already
// above kDigitLimit (so 214748369 is the largest), and a value taken from
// the argument list may not exceed kArgumentLimit in magnitude.
inline constexpr int kDigitLimit = 21474836;
inline constexpr int kArgumentLimit = 214748360;

// flags, fieldWidth and precision start out as a '%' sets them, because
// the characters of a directive update them in place (each '%' sets
// them again). Every other field is set before it is read, by the '%',
// the directive or the conversion that uses it, and is left alone here:
// clearing the record would cost every call. A character, string or
// integer conversion puts what it writes in the record (text, prefix),
// and the writer's one call (WriteConversion) reads it from there,
// working out the fill.
struct SecFormatAttr {
    const char *digits; // digit string of an integer conversion
    union {
        const char *narrow;
        const wchar_t *wide;
    } text;         // the conversion's text; wide when textIsWide
    int textLength; // in characters (wide characters when wide)
    int textIsWide;
    int radix;
    int flags = 0;
    int fieldWidth = 0;        // never negative once read
    int precision = -1;        // -1: none given
    int widthFromArgument;     // the last width character was '*'
    int precisionFromArgument; // the last precision character was '*'
    int fillCount;             // worked out as the text is written
    int prefixLength;          // 0 to 2
    char prefix[2];            // sign, or "0x" / "0X"
    alignas(wchar_t) char convertBuffer[SEC_CONVERT_BUFFER_SIZE + 1];
};

} // namespace cmdlink::format

#endif
