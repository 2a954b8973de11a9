// The floating conversions: a double the engine can format exactly it
// formats itself (float_fast.cpp), as the platform would; otherwise the
// platform formats the value, under a directive rebuilt from the engine's
// reading, into a buffer sized from its precision and width.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conversions.h"
#include "float_fast.h"
#include "format_internal.h"
#include "writer.h"

namespace cmdlink::format {
namespace {

// Precisions above these are refused; the margins hold every digit before
// the point of the largest double or long double, sign and exponent.
constexpr int kDoublePrecisionLimit = 214748011;
constexpr int kDoubleMargin = 351;
constexpr int kLongDoublePrecisionLimit = 214743388;
constexpr int kLongDoubleMargin = 4974;

// The platform is handed a directive rebuilt from what the engine read,
// never the one written in the format: of the length modifiers only L
// reaches it, for the long double the engine passes for L and q. Platforms
// differ on the others (bionic aborts the process on %w without a size,
// musl refuses %hf and %zf, glibc reads %llf as a long double), and every
// width and precision has been read by the engine's own rules already.
//
// Room for the longest: '%', five flags, "*.*", 'L', the letter and the
// terminator; or '%', '.', nine digits, the letter and the terminator.
constexpr size_t kDirectiveRoom = 16;

struct FlagCharacter {
    int flag;
    char character;
};
constexpr FlagCharacter kFlagCharacters[] = {
    {SEC_FLAG_LEFT, '-'},      {SEC_FLAG_SIGN, '+'}, {SEC_FLAG_SPACE, ' '},
    {SEC_FLAG_ALTERNATE, '#'}, {SEC_FLAG_ZERO, '0'},
};
// "%<flags>*.*[L]<letter>": the width and precision follow as arguments.
void BuildStarDirective(char (&out)[kDirectiveRoom], int flags, bool isLong, char letter)
{
    size_t n = 0;
    out[n++] = '%';
    for (const FlagCharacter &f : kFlagCharacters) {
        if ((flags & f.flag) != 0) {
            out[n++] = f.character;
        }
    }
    out[n++] = '*';
    out[n++] = '.';
    out[n++] = '*';
    if (isLong) {
        out[n++] = 'L';
    }
    out[n++] = letter;
    out[n] = '\0';
}

// "%.<precision><letter>", precision 0 to 999999999.
void BuildPlainDirective(char (&out)[kDirectiveRoom], int precision, char letter)
{
    char digits[10];
    size_t count = 0;
    auto rest = static_cast<unsigned>(precision);
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    size_t n = 0;
    out[n++] = '%';
    out[n++] = '.';
    while (count > 0) {
        out[n++] = digits[--count];
    }
    out[n++] = letter;
    out[n] = '\0';
}

static_assert(sizeof "%-+ #0*.*Lf" <= kDirectiveRoom && sizeof "%.999999999f" <= kDirectiveRoom);
static_assert(kDoublePrecisionLimit <= 999999999 && kLongDoublePrecisionLimit <= 999999999);

// A double with no flag and no width: the whole of what glibc's strfromd
// takes ("%.<precision><letter>"), which formats exactly as vsnprintf does
// but without reading a format for arguments first, a good part of the
// cost of a short number. Elsewhere the engine has vsnprintf only.
bool IsPlainDouble(const SecFormatAttr &attr, const FloatValue &value)
{
#if defined(__GLIBC__)
    constexpr int kFormattingFlags =
        SEC_FLAG_LEFT | SEC_FLAG_SIGN | SEC_FLAG_SPACE | SEC_FLAG_ALTERNATE | SEC_FLAG_ZERO;
    return !value.isLong && attr.fieldWidth == 0 && (attr.flags & kFormattingFlags) == 0;
#else
    (void)attr;
    (void)value;
    return false;
#endif
}

// Formats the value into buffer (size bytes) with the platform; returns its
// result. errno is the caller's again afterwards: the platform's
// formatting may set it.
int FormatValue(const SecFormatAttr &attr, char letter, const FloatValue &value, char *buffer, int size)
{
    int *const error = &errno;
    const int saved = *error;
    const auto n = static_cast<size_t>(size);
    char directive[kDirectiveRoom];
    int r;
    if (IsPlainDouble(attr, value)) {
        BuildPlainDirective(directive, attr.precision, letter);
#if defined(__GLIBC__)
        r = strfromd(buffer, n, directive, value.value);
#else
        r = SecFormatFloat(buffer, n, directive, value.value);
#endif
    } else {
        BuildStarDirective(directive, attr.flags, value.isLong, letter);
        const int width = (attr.flags & SEC_FLAG_LEFT) != 0 ? -attr.fieldWidth : attr.fieldWidth;
        r = value.isLong ? SecFormatFloat(buffer, n, directive, width, attr.precision, value.longValue)
                         : SecFormatFloat(buffer, n, directive, width, attr.precision, value.value);
    }
    *error = saved;
    return r;
}

// Writes the platform's text when its result says it is whole. A negative
// result is a failure the platform reports (an encoding error, a
// directive it refuses): the call fails rather than leave the value out.
void WriteResult(const char *buffer, int size, int r, Writer &out)
{
    if (r < 0) {
        out.Invalidate();
    } else if (r < size) {
        out.Write(buffer, r);
    }
}

// An output buffer above convertBuffer's size: allocated, and freed before
// returning.
[[gnu::noinline]] void ConvertAllocating(const SecFormatAttr &attr, int bufferSize, char letter,
                                         const FloatValue &value, Writer &out)
{
    int *const error = &errno;
    const int saved = *error; // a failed malloc sets it
    auto *buffer = static_cast<char *>(std::malloc(static_cast<size_t>(bufferSize)));
    if (buffer != nullptr) {
        WriteResult(buffer, bufferSize, FormatValue(attr, letter, value, buffer, bufferSize), out);
        std::free(buffer);
    }
    *error = saved;
}

} // namespace

FloatPlan PlanFloat(SecFormatAttr &attr, unsigned char letter)
{
    if ((letter == 'g' || letter == 'G') && attr.precision == 0) {
        attr.precision = 1;
    }
    if (attr.precision < 0) {
        attr.precision = 6;
    }
    FloatPlan plan{};
    const bool isLong = (attr.flags & SEC_FLAG_LONG_DOUBLE) != 0;
    if (attr.precision > (isLong ? kLongDoublePrecisionLimit : kDoublePrecisionLimit)) {
        plan.refused = true;
        return plan;
    }
    plan.bufferSize = attr.precision + (isLong ? kLongDoubleMargin : kDoubleMargin);
    if (attr.fieldWidth > plan.bufferSize) {
        plan.bufferSize = attr.fieldWidth + 2;
    }
    plan.heapBuffer = plan.bufferSize > SEC_CONVERT_BUFFER_SIZE;
    return plan;
}

void ConvertFloat(SecFormatAttr &attr, unsigned char letter, const FloatValue &value, Writer &out)
{
    const FloatPlan plan = PlanFloat(attr, letter);
    if (plan.refused) {
        return;
    }
    // What the engine can decide exactly it writes itself, as the platform
    // would; the rest, long double included, the platform formats.
    if (!value.isLong && FormatDoubleExactly(attr, letter, value.value, plan.bufferSize, out)) {
        return;
    }
    const auto c = static_cast<char>(letter);
    if (__builtin_expect(plan.heapBuffer, 0)) {
        ConvertAllocating(attr, plan.bufferSize, c, value, out);
        return;
    }
    char *const buffer = attr.convertBuffer;
    WriteResult(buffer, plan.bufferSize, FormatValue(attr, c, value, buffer, plan.bufferSize), out);
}

} // namespace cmdlink::format

// The platform formats with the buffer's size as its bound: a text that
// would not fit comes back as a result of bufferSize or more, never as an
// overrun.
extern "C" int SecFormatFloat(char *buffer, size_t bufferSize, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = std::vsnprintf(buffer, bufferSize, format, args);
    va_end(args);
    return r;
}
