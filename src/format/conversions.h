// The format engine's conversions. At the letter that ends a directive the
// parser hands over the completed record and its argument source; the
// conversion takes the value its letter asks for, chooses how to produce
// its text, puts that text and its prefix in the record and writes them,
// with the fill the record's width asks for, in one call of the writer.
#ifndef CMDLINK_SRC_FORMAT_CONVERSIONS_H
#define CMDLINK_SRC_FORMAT_CONVERSIONS_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "format_attr.h"
#include "tables.h"
#include "writer.h"

namespace cmdlink::format {

inline constexpr const char kLowerDigits[] = "0123456789abcdefx"; // [16]: prefix letter
inline constexpr const char kUpperDigits[] = "0123456789ABCDEFX";

// What each conversion letter converts, built from the letter lists; every
// letter of class SEC_CHAR_TYPE has one, no other byte has any.
enum class Conversion : unsigned char {
    kNone,
    kChar,     // c C
    kString,   // s S
    kFloat,    // e E f F g G
    kSigned,   // d i
    kUnsigned, // u
    kOctal,    // o
    kHex,      // x
    kHexUpper, // X
    kPointer,  // p
};

namespace detail {

constexpr std::array<Conversion, 256> BuildConversionTable()
{
    std::array<Conversion, 256> table{}; // Conversion::kNone
    Mark(table, "cC", Conversion::kChar);
    Mark(table, "sS", Conversion::kString);
    Mark(table, "eEfFgG", Conversion::kFloat);
    Mark(table, "di", Conversion::kSigned);
    Mark(table, "u", Conversion::kUnsigned);
    Mark(table, "o", Conversion::kOctal);
    Mark(table, "x", Conversion::kHex);
    Mark(table, "X", Conversion::kHexUpper);
    Mark(table, "p", Conversion::kPointer);
    return table;
}

} // namespace detail

inline constexpr std::array<Conversion, 256> kConversionTable = detail::BuildConversionTable();

namespace detail {

constexpr bool ConversionsMatchTypeClass()
{
    for (std::size_t b = 0; b < 256; ++b) {
        const bool converts = kConversionTable[b] != Conversion::kNone;
        if (converts != (SecCharClassTable[b] == SEC_CHAR_TYPE)) {
            return false;
        }
    }
    return true;
}

} // namespace detail

static_assert(detail::ConversionsMatchTypeClass());

// The size of an integer conversion's value, from its length modifiers:
// l, ll and I64 (and p, which sets I64) win over hh and h, which win over
// j, z and t. Only a 64-bit value takes 64 bits from the argument list;
// the others take an int.
enum class IntegerSize : unsigned char {
    k8,
    k16,
    k32,
    k64
};

constexpr IntegerSize IntegerSizeOf(int flags)
{
    if ((flags & (SEC_FLAG_I64 | SEC_FLAG_LONGLONG | SEC_FLAG_LONG)) != 0) {
        return IntegerSize::k64;
    }
    if ((flags & SEC_FLAG_CHAR) != 0) {
        return IntegerSize::k8;
    }
    if ((flags & SEC_FLAG_SHORT) != 0) {
        return IntegerSize::k16;
    }
    if ((flags & (SEC_FLAG_PTRDIFF | SEC_FLAG_SIZE | SEC_FLAG_INTMAX)) != 0) {
        return IntegerSize::k64;
    }
    return IntegerSize::k32;
}

static_assert(IntegerSizeOf(SEC_FLAG_CHAR | SEC_FLAG_SIZE) == IntegerSize::k8);
static_assert(IntegerSizeOf(SEC_FLAG_SHORT | SEC_FLAG_LONG) == IntegerSize::k64);
static_assert(IntegerSizeOf(SEC_FLAG_INTMAX) == IntegerSize::k64);
static_assert(IntegerSizeOf(0) == IntegerSize::k32);

// c, C, s and S: C and S are wide unless a modifier chose otherwise.
inline void SetUpText(SecFormatAttr &attr, unsigned char letter)
{
    if ((letter == 'C' || letter == 'S') &&
        (attr.flags & (SEC_FLAG_WIDE | SEC_FLAG_SHORT | SEC_FLAG_LONG)) == 0) {
        attr.flags |= SEC_FLAG_WIDE;
    }
}

// d, i, u, o, x, X and p: the radix, digits, prefix and the flags the
// conversion itself sets.
inline void SetUpInteger(SecFormatAttr &attr, Conversion conversion)
{
    attr.digits = kLowerDigits;
    attr.radix = 16;
    switch (conversion) {
    case Conversion::kSigned:
        attr.flags |= SEC_FLAG_SIGNED;
        attr.radix = 10;
        break;
    case Conversion::kUnsigned:
        attr.radix = 10;
        break;
    case Conversion::kOctal:
        attr.radix = 8;
        if ((attr.flags & SEC_FLAG_ALTERNATE) != 0) {
            attr.flags |= SEC_FLAG_FORCE_OCTAL;
        }
        break;
    case Conversion::kHexUpper:
        attr.digits = kUpperDigits;
        [[fallthrough]];
    case Conversion::kHex:
        if ((attr.flags & SEC_FLAG_ALTERNATE) != 0) {
            attr.prefix[0] = '0';
            attr.prefix[1] = attr.digits[16];
            attr.prefixLength = 2;
        }
        break;
    default: // Conversion::kPointer
        attr.precision = 0;
        attr.flags |= SEC_FLAG_POINTER | SEC_FLAG_I64 | SEC_FLAG_ALTERNATE;
        attr.prefix[0] = '0';
        attr.prefix[1] = attr.digits[16];
        attr.prefixLength = 2;
        break;
    }
}

// A floating value as taken from the arguments: a long double for L and q,
// else a double.
struct FloatValue {
    bool isLong;
    double value;
    long double longValue;
};

// What a floating conversion needs before it formats anything: its buffer
// size and where the buffer lives, or that it is refused.
struct FloatPlan {
    bool refused;    // precision above its limit: no text
    int bufferSize;  // for the platform's formatting, terminator included
    bool heapBuffer; // bufferSize exceeds convertBuffer
};

// Applies the floating conversion's precision rules to attr and plans it.
FloatPlan PlanFloat(SecFormatAttr &attr, unsigned char letter);

// The character, wide character, string or integer conversion; the value is
// the argument as taken (an int, a pointer, or the integer's bits with an
// int zero-extended).
void ConvertChar(SecFormatAttr &attr, int value, Writer &out);
void ConvertString(SecFormatAttr &attr, const void *value, Writer &out);
void ConvertInteger(SecFormatAttr &attr, uint64_t bits, Writer &out);

// d, i, u, o, x or X with no flag, modifier, width or precision: the
// integer conversion's outcome for that case (its digits and sign are the
// whole text, and the record has no prefix and no fill), without the
// record's set-up. Not for p.
void ConvertPlainInteger(SecFormatAttr &attr, Conversion conversion, unsigned int bits, Writer &out);

// e, E, f, F, g, G. A negative result of the platform's formatting makes
// the call invalid. Leaves errno as it was.
void ConvertFloat(SecFormatAttr &attr, unsigned char letter, const FloatValue &value, Writer &out);

// The conversions as the parser calls them (its Conversions parameter):
// Convert carries out the conversion of letter, taking its value from args.
struct EngineConversions {
    template <typename ArgSource>
    static void Convert(SecFormatAttr &attr, unsigned char letter, ArgSource &args, Writer &out)
    {
        const Conversion conversion = kConversionTable[letter];
        switch (conversion) {
        case Conversion::kChar:
            SetUpText(attr, letter);
            ConvertChar(attr, args.NextInt(), out);
            return;
        case Conversion::kString:
            SetUpText(attr, letter);
            ConvertString(attr, args.NextPointer(), out);
            return;
        case Conversion::kFloat: {
            FloatValue value{};
            value.isLong = (attr.flags & SEC_FLAG_LONG_DOUBLE) != 0;
            if (value.isLong) {
                value.longValue = args.NextLongDouble();
            } else {
                value.value = args.NextDouble();
            }
            ConvertFloat(attr, letter, value, out);
            return;
        }
        default: // d i u o x X p
            ConvertIntegerArgument(attr, conversion, args, out);
            return;
        }
    }

private:
    // An int alone (no flag, width, precision or modifier; the parser sets
    // no other flag) needs no set-up: the most common directive, %d, takes
    // the short way.
    template <typename ArgSource>
    static void ConvertIntegerArgument(SecFormatAttr &attr, Conversion conversion, ArgSource &args,
                                       Writer &out)
    {
        if (attr.flags == 0 && attr.fieldWidth == 0 && attr.precision < 0 &&
            conversion != Conversion::kPointer) {
            ConvertPlainInteger(attr, conversion, static_cast<unsigned int>(args.NextInt()), out);
            return;
        }
        SetUpInteger(attr, conversion);
        const uint64_t bits = IntegerSizeOf(attr.flags) == IntegerSize::k64
                                  ? args.NextInt64()
                                  : static_cast<unsigned int>(args.NextInt());
        ConvertInteger(attr, bits, out);
    }
};

} // namespace cmdlink::format

#endif
