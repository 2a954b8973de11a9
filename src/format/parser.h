// The format engine's parser: reads the format one byte at a time through
// SecCharClassTable and SecStateTable, collects each specification in a
// SecFormatAttr and hands it to its conversion.
//
// The parser is a template over its argument source, so that the engine
// reads a va_list while tests and the fuzzer feed typed values. A source
// provides NextInt, NextInt64 (the 64 bits of an integer or pointer),
// NextPointer, NextDouble and NextLongDouble; each call takes one argument.
#ifndef CMDLINK_SRC_FORMAT_PARSER_H
#define CMDLINK_SRC_FORMAT_PARSER_H

#include <cstdint>
#include <cstring>
#include <utility>

#include "conversions.h"
#include "format_attr.h"
#include "tables.h"
#include "writer.h"

namespace cmdlink::checked {

template <typename ArgSource>
class SecFormatParser {
public:
    // The parser owns its argument source, made from sourceArgs. The
    // record's fields are set before they are read (see SecFormatAttr),
    // which the analyzer cannot follow through the state table.
    template <typename... SourceArgs>
    // NOLINTNEXTLINE(clang-analyzer-optin.cplusplus.UninitializedObject)
    SecFormatParser(char *dest, int destSize, SourceArgs &&...sourceArgs)
        : out_(dest, destSize), args_(std::forward<SourceArgs>(sourceArgs)...)
    {
    }

    // Formats the whole NUL-terminated format; returns the engine's result.
    int Run(const char *format)
    {
        const char *p = format;
        unsigned char state = SEC_STATE_NORMAL;
        if (*p != '\0') {
            do {
                const unsigned char byte = static_cast<unsigned char>(*p);
                const unsigned char next = SecNextState(byte, state);
                if (next == SEC_STATE_INVALID) {
                    out_.Invalidate();
                    break;
                }
                const unsigned char previous = state;
                state = next;
                p = Act(p, previous, state);
                ++p;
            } while (*p != '\0' && !out_.Stopped());
        }
        if (state != SEC_STATE_NORMAL && state != SEC_STATE_TYPE) {
            out_.Invalidate(); // the format ended inside a specification
        }
        return out_.Finish();
    }

private:
    // The action of the state just entered on the byte at p. Returns the
    // position of the last byte it consumed; may change state.
    const char *Act(const char *p, unsigned char previous, unsigned char &state)
    {
        switch (state) {
        case SEC_STATE_NORMAL: {
            // The whole run up to the next '%' stays in ordinary text
            // (SecStateTable's text columns say so).
            const char *end = TextEnd(p + 1);
            out_.Write(p, SecClampLength(static_cast<size_t>(end - p)));
            return end - 1;
        }
        case SEC_STATE_PERCENT:
            spec_ = p;
            stars_ = SecFloatStars{false, false};
            attr_.flags = 0;
            attr_.fieldWidth = 0;
            attr_.precision = -1;
            attr_.widthFromArgument = 0;
            attr_.precisionFromArgument = 0;
            attr_.prefixLength = 0;
            attr_.textLength = 0;
            attr_.textIsWide = 0;
            return Specification(p, state);
        default:
            return ActInSpecification(p, previous, state);
        }
    }

    // The first '%' or terminator from p on. Text between conversions is
    // mostly a few bytes ("=", ": ", "|"), found sooner by looking than by
    // a call; the C library finds the end of a longer run faster.
    static const char *TextEnd(const char *p)
    {
        constexpr int kLookAhead = 8;
        for (int i = 0; i < kLookAhead; ++i, ++p) {
            if (*p == '%' || *p == '\0') {
                return p;
            }
        }
        return strchrnul(p, '%');
    }

    // The rest of a specification, read here rather than one byte per turn
    // of the loop in Run: every byte still takes its step through
    // SecStateTable, only the loop's checks between bytes are left out.
    // Stops after the conversion letter, or before a byte whose step leaves
    // the conversion specification ('%' of "%%", an invalid byte, the terminator) and
    // that Run then reads as it would have; state is the state at the byte
    // returned.
    const char *Specification(const char *p, unsigned char &state)
    {
        for (;;) {
            const unsigned char next = SecNextState(static_cast<unsigned char>(p[1]), state);
            if (next == SEC_STATE_TYPE) {
                state = next;
                Convert(p + 1);
                return p + 1;
            }
            if (next == SEC_STATE_NORMAL || next == SEC_STATE_INVALID) {
                return p;
            }
            const unsigned char previous = state;
            state = next;
            p = ActInSpecification(p + 1, previous, state);
            if (state == SEC_STATE_NORMAL || out_.Stopped()) {
                return p;
            }
        }
    }

    // The action of a state inside a specification, as Act.
    const char *ActInSpecification(const char *p, unsigned char previous, unsigned char &state)
    {
        const unsigned char byte = static_cast<unsigned char>(*p);
        switch (state) {
        case SEC_STATE_FLAG:
            attr_.flags |= FlagOf(byte);
            return p;
        case SEC_STATE_WIDTH:
            Width(byte, previous);
            return p;
        case SEC_STATE_DOT:
            attr_.precision = 0;
            return p;
        case SEC_STATE_PRECISION:
            Precision(byte);
            return p;
        case SEC_STATE_SIZE:
            return Size(p, state);
        default: // SEC_STATE_TYPE
            Convert(p);
            return p;
        }
    }

    static int FlagOf(unsigned char byte)
    {
        switch (byte) {
        case ' ':
            return SEC_FLAG_SPACE;
        case '#':
            return SEC_FLAG_ALTERNATE;
        case '+':
            return SEC_FLAG_SIGN;
        case '-':
            return SEC_FLAG_LEFT;
        default: // '0'
            return SEC_FLAG_ZERO;
        }
    }

    void Width(unsigned char byte, unsigned char previous)
    {
        attr_.widthFromArgument = 0;
        if (byte == '*') {
            const int value = args_.NextInt();
            attr_.widthFromArgument = 1;
            stars_.width = true;
            if (value < -kArgumentLimit || value > kArgumentLimit) {
                out_.Invalidate();
                return;
            }
            attr_.fieldWidth = value;
            if (value < 0) {
                attr_.flags |= SEC_FLAG_LEFT;
                attr_.fieldWidth = -value;
            }
            return;
        }
        if (previous != SEC_STATE_WIDTH) {
            attr_.fieldWidth = 0;
        }
        if (attr_.fieldWidth > kDigitLimit) {
            out_.Invalidate();
            return;
        }
        attr_.fieldWidth = attr_.fieldWidth * 10 + (byte - '0');
    }

    void Precision(unsigned char byte)
    {
        attr_.precisionFromArgument = 0;
        if (byte == '*') {
            const int value = args_.NextInt();
            attr_.precisionFromArgument = 1;
            stars_.precision = true;
            if (value > kArgumentLimit) {
                out_.Invalidate();
                return;
            }
            attr_.precision = value < 0 ? -1 : value;
            return;
        }
        if (attr_.precision < 0) {
            // Digits after a negative '*' keep the precision negative (-1 * 10
            // + d is still "none"); staying at -1 avoids overflowing.
            return;
        }
        if (attr_.precision > kDigitLimit) {
            out_.Invalidate();
            return;
        }
        attr_.precision = attr_.precision * 10 + (byte - '0');
    }

    const char *Size(const char *p, unsigned char &state)
    {
        int &flags = attr_.flags;
        switch (*p) {
        case 'h':
            if (p[1] == 'h') {
                flags |= SEC_FLAG_CHAR;
                return p + 1;
            }
            flags |= SEC_FLAG_SHORT;
            return p;
        case 'l':
            if (p[1] == 'l') {
                flags |= SEC_FLAG_LONGLONG;
                return p + 1;
            }
            flags |= SEC_FLAG_LONG;
            return p;
        case 'L':
        case 'q':
            flags |= SEC_FLAG_LONG_DOUBLE | SEC_FLAG_LONGLONG;
            return p;
        case 'j':
            flags |= SEC_FLAG_INTMAX;
            return p;
        case 'z':
        case 'Z':
            flags |= SEC_FLAG_SIZE;
            return p;
        case 't':
            flags |= SEC_FLAG_PTRDIFF;
            return p;
        case 'w':
            flags |= SEC_FLAG_WIDE;
            return p;
        case 'N':
            return p;
        default: // 'I'
            return SizeI(p, state);
        }
    }

    // I64, I32, or I before an integer conversion letter; anything else
    // abandons the conversion specification and prints the I.
    const char *SizeI(const char *p, unsigned char &state)
    {
        const int before = attr_.flags;
        attr_.flags |= SEC_FLAG_I64;
        const char c = p[1];
        if (c == '6' && p[2] == '4') {
            return p + 2;
        }
        if (c == '3' && p[2] == '2') {
            attr_.flags = before & ~SEC_FLAG_I64;
            return p + 2;
        }
        switch (c) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            return p;
        default:
            out_.Put('I');
            state = SEC_STATE_NORMAL;
            return p;
        }
    }

    void Convert(const char *p)
    {
        const unsigned char letter = static_cast<unsigned char>(*p);
        const unsigned char conversion = SecConversionTable[letter];
        switch (conversion) {
        case SEC_CONVERSION_CHAR:
            SecSetUpText(attr_, letter);
            SecConvertChar(attr_, args_.NextInt(), out_);
            return;
        case SEC_CONVERSION_STRING:
            SecSetUpText(attr_, letter);
            SecConvertString(attr_, args_.NextPointer(), out_);
            return;
        case SEC_CONVERSION_FLOAT: {
            SecFloatValue value{};
            value.isLong = (attr_.flags & SEC_FLAG_LONG_DOUBLE) != 0;
            if (value.isLong) {
                value.longValue = args_.NextLongDouble();
            } else {
                value.value = args_.NextDouble();
            }
            SecConvertFloat(attr_, spec_, p, stars_, value, out_);
            return;
        }
        default: { // d i u o x X p
            if (attr_.flags == 0 && attr_.fieldWidth == 0 && attr_.precision < 0 &&
                conversion != SEC_CONVERSION_POINTER) {
                SecConvertPlainInteger(attr_, conversion, static_cast<unsigned int>(args_.NextInt()), out_);
                return;
            }
            const bool is64 = SecSetUpInteger(attr_, conversion);
            const uint64_t bits = is64 ? args_.NextInt64() : static_cast<unsigned int>(args_.NextInt());
            SecConvertInteger(attr_, bits, out_);
            return;
        }
        }
    }

    SecFormatWriter out_;
    ArgSource args_;
    SecFormatAttr attr_;
    const char *spec_ = nullptr; // the '%' of the conversion specification being read
    SecFloatStars stars_{};      // '*' characters in its width and precision
};

} // namespace cmdlink::checked

#endif
