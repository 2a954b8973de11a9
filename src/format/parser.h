// The format engine's parser: writes ordinary text in runs, reads each
// directive byte by byte through SecCharClassTable and SecStateTable,
// collecting it in a SecFormatAttr, and hands it to its conversion.
//
// The parser is a template over its argument source, so that the engine
// reads a va_list while tests and the fuzzer feed typed values. A source
// provides NextInt, NextInt64 (the 64 bits of an integer or pointer),
// NextPointer, NextDouble and NextLongDouble; each call takes one argument.
// The parser itself takes only the ints of '*'; the conversions take the
// rest. It is a template over its conversions too, so that a test can see
// each directive as read.
#ifndef CMDLINK_SRC_FORMAT_PARSER_H
#define CMDLINK_SRC_FORMAT_PARSER_H

#include <cstring>
#include <utility>

#include "conversions.h"
#include "format_attr.h"
#include "tables.h"
#include "writer.h"

namespace cmdlink::format {

// Where a directive stopped: next is the first byte after it, or the byte
// that stopped the format; state is SEC_STATE_TYPE after a conversion,
// SEC_STATE_NORMAL after "%%" or an abandoned 'I', and SEC_STATE_INVALID
// when the format is invalid or a width or precision exceeded its limit.
struct DirectiveEnd {
    const char *next;
    State state;
};

template <typename ArgSource, typename Conversions = EngineConversions>
class Parser {
public:
    // The parser owns its argument source, made from sourceArgs. The
    // record's fields are set before they are read (see SecFormatAttr),
    // which the analyzer cannot follow through the state table.
    template <typename... SourceArgs>
    // NOLINTNEXTLINE(clang-analyzer-optin.cplusplus.UninitializedObject)
    Parser(char *dest, int destSize, SourceArgs &&...sourceArgs)
        : out_(dest, destSize), args_(std::forward<SourceArgs>(sourceArgs)...)
    {
    }

    // Formats the whole NUL-terminated format; returns the engine's result.
    // Outside a directive only '%' leads anywhere but ordinary text
    // (tables.h asserts it), so text is written a run at a time.
    int Run(const char *format)
    {
        const char *p = format;
        while (*p != '\0') {
            if (*p == '%') {
                p = ReadDirective(p).next;
            } else {
                const char *end = TextEnd(p + 1);
                out_.Write(p, ClampLength(static_cast<size_t>(end - p)));
                p = end;
            }
            if (out_.Stopped()) {
                break;
            }
        }
        return out_.Finish();
    }

    // Reads the directive whose '%' is at p, every byte through the
    // state table, and carries out its conversion. "%%" writes '%'; a
    // directive abandoned at an 'I' writes the 'I' and ends there. A byte
    // that makes the format invalid (the terminator among them) stops the
    // writer and is where the directive ends, as is the byte at which a
    // width or precision exceeded its limit. Inline in Run, as one loop
    // with it.
    [[gnu::always_inline]] DirectiveEnd ReadDirective(const char *p)
    {
        StartDirective();
        unsigned char state = SEC_STATE_PERCENT;
        for (;;) {
            ++p;
            const auto byte = static_cast<unsigned char>(*p);
            const unsigned char previous = state;
            state = NextState(byte, state);
            if (state == SEC_STATE_TYPE) {
                Conversions::Convert(attr_, byte, args_, out_);
                return {p + 1, SEC_STATE_TYPE};
            }
            switch (state) {
            case SEC_STATE_FLAG:
                attr_.flags |= FlagOf(byte);
                break;
            case SEC_STATE_WIDTH:
                ReadWidth(byte, previous);
                if (out_.Stopped()) {
                    return {p, SEC_STATE_INVALID};
                }
                break;
            case SEC_STATE_DOT:
                attr_.precision = 0;
                break;
            case SEC_STATE_PRECISION:
                ReadPrecision(byte);
                if (out_.Stopped()) {
                    return {p, SEC_STATE_INVALID};
                }
                break;
            case SEC_STATE_SIZE: {
                const char *last = ApplyLengthModifier(p);
                if (last == nullptr) {
                    out_.Put('I');
                    return {p + 1, SEC_STATE_NORMAL};
                }
                p = last;
                break;
            }
            case SEC_STATE_NORMAL: // the second '%' of "%%"
                out_.Put('%');
                return {p + 1, SEC_STATE_NORMAL};
            default: // SEC_STATE_INVALID
                out_.Invalidate();
                return {p, SEC_STATE_INVALID};
            }
        }
    }

private:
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

    // The fields a directive's characters update in place start out
    // as a '%' sets them, and the directive has no text or prefix yet;
    // the others are set by the conversion that uses them (see
    // SecFormatAttr).
    void StartDirective()
    {
        attr_.flags = 0;
        attr_.fieldWidth = 0;
        attr_.precision = -1;
        attr_.widthFromArgument = 0;
        attr_.precisionFromArgument = 0;
        attr_.prefixLength = 0;
        attr_.textLength = 0;
        attr_.textIsWide = 0;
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

    // One width character, '*' or a digit; previous is the state before it.
    void ReadWidth(unsigned char byte, unsigned char previous)
    {
        attr_.widthFromArgument = 0;
        if (byte == '*') {
            const int value = args_.NextInt();
            attr_.widthFromArgument = 1;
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

    // One precision character, '*' or a digit.
    void ReadPrecision(unsigned char byte)
    {
        attr_.precisionFromArgument = 0;
        if (byte == '*') {
            const int value = args_.NextInt();
            attr_.precisionFromArgument = 1;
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

    // Applies the length modifier at p; returns the last byte it consumed
    // (hh, ll, I64 and I32 take more than one), or nullptr when an 'I'
    // abandons the directive.
    const char *ApplyLengthModifier(const char *p)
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
            return ApplyIModifier(p);
        }
    }

    // I64, I32, or I before an integer conversion letter; returns the last
    // byte consumed. Anything else abandons the directive (nullptr).
    const char *ApplyIModifier(const char *p)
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
            return nullptr;
        }
    }

    Writer out_;
    ArgSource args_;
    SecFormatAttr attr_;
};

} // namespace cmdlink::format

#endif
