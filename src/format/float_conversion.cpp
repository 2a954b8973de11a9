// The floating conversions: the platform formats the conversion specification as
// written, into a buffer sized from its precision and width.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conversions.h"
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

// A specification shorter than this (terminator not counted) is copied
// into the scratch rather than allocated.
constexpr size_t kSpecScratch = 16;

// A double under "%f", "%.3f" and the like: no flag, width or length
// modifier, at most a precision in digits. That is the whole format
// glibc's strfromd takes, and it formats exactly as vsnprintf does but
// without reading a format for arguments first, which is a good part of
// the cost of a short number. Elsewhere the engine has vsnprintf only.
bool IsPlainDouble(const FloatSpecification &spec, size_t length, const FloatValue &value)
{
#if defined(__GLIBC__)
    if (value.isLong || spec.widthStar || spec.precisionStar) {
        return false;
    }
    if (length == 2) {
        return true; // '%' and the conversion letter
    }
    if (spec.start[1] != '.' || length == 3) {
        return false;
    }
    for (size_t i = 2; i + 1 < length; ++i) {
        if (spec.start[i] < '0' || spec.start[i] > '9') {
            return false;
        }
    }
    return true;
#else
    (void)spec;
    (void)length;
    (void)value;
    return false;
#endif
}

// Formats a double that IsPlainDouble accepted, as SecFormatFloat would.
int FormatPlainDouble(char *buffer, size_t bufferSize, const char *format, double value)
{
#if defined(__GLIBC__)
    return strfromd(buffer, bufferSize, format, value);
#else
    return SecFormatFloat(buffer, bufferSize, format, value);
#endif
}

template <typename Value>
int Format(char *buffer, int size, const char *copy, const FloatSpecification &spec, int width, int precision,
           Value value)
{
    const auto n = static_cast<size_t>(size);
    if (spec.widthStar && spec.precisionStar) {
        return SecFormatFloat(buffer, n, copy, width, precision, value);
    }
    if (spec.widthStar) {
        return SecFormatFloat(buffer, n, copy, width, value);
    }
    if (spec.precisionStar) {
        return SecFormatFloat(buffer, n, copy, precision, value);
    }
    return SecFormatFloat(buffer, n, copy, value);
}

} // namespace

FloatPlan PlanFloat(SecFormatAttr &attr, unsigned char letter, size_t specLength)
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
    plan.heapCopy = specLength >= kSpecScratch;
    return plan;
}

namespace {

// Formats value with copy (its conversion specification, terminated) into
// buffer and writes the text when the platform's result says it is whole;
// plain says IsPlainDouble accepted the conversion specification. errno is
// the caller's again afterwards: the platform's formatting may set it.
[[gnu::always_inline]] inline void FormatAndWrite(const SecFormatAttr &attr, char *buffer, int size,
                                                  const char *copy, bool plain,
                                                  const FloatSpecification &spec, const FloatValue &value,
                                                  Writer &out)
{
    int *const error = &errno;
    const int saved = *error;
    int r;
    if (plain) {
        r = FormatPlainDouble(buffer, static_cast<size_t>(size), copy, value.value);
    } else {
        const int width = (attr.flags & SEC_FLAG_LEFT) != 0 ? -attr.fieldWidth : attr.fieldWidth;
        r = value.isLong ? Format(buffer, size, copy, spec, width, attr.precision, value.longValue)
                         : Format(buffer, size, copy, spec, width, attr.precision, value.value);
    }
    *error = saved;
    if (r >= 0 && r < size) {
        out.Write(buffer, r);
    }
}

// Copies the conversion specification and terminates it; Most bounds its
// length.
template <int Most>
void CopySpecification(char *copy, const char *spec, size_t length)
{
    CopyBytes<Most>(copy, spec, static_cast<int>(length));
    copy[length] = '\0';
}

// A buffer above convertBuffer's size or a specification too long for the
// scratch: either is allocated, and both are freed before returning.
[[gnu::noinline]] void ConvertAllocating(const SecFormatAttr &attr, FloatPlan plan,
                                         const FloatSpecification &spec, size_t specLength,
                                         const FloatValue &value, Writer &out)
{
    int *const error = &errno;
    const int saved = *error; // a failed malloc sets it
    char *heapBuffer = nullptr;
    char *buffer = const_cast<char *>(attr.convertBuffer);
    if (plan.heapBuffer) {
        heapBuffer = static_cast<char *>(std::malloc(static_cast<size_t>(plan.bufferSize)));
        buffer = heapBuffer;
    }
    char scratch[kSpecScratch];
    char *heapCopy = nullptr;
    char *copy = scratch;
    if (plan.heapCopy) {
        heapCopy = static_cast<char *>(std::malloc(specLength + 1));
        copy = heapCopy;
    }
    if (buffer != nullptr && copy != nullptr) {
        CopySpecification<INT_MAX>(copy, spec.start, specLength);
        FormatAndWrite(attr, buffer, plan.bufferSize, copy, false, spec, value, out);
    }
    std::free(heapCopy);
    std::free(heapBuffer);
    *error = saved;
}

} // namespace

void ConvertFloat(SecFormatAttr &attr, const FloatSpecification &spec, const char *letter,
                  const FloatValue &value, Writer &out)
{
    const size_t specLength = static_cast<size_t>(letter - spec.start) + 1;
    const FloatPlan plan = PlanFloat(attr, static_cast<unsigned char>(*letter), specLength);
    if (plan.refused) {
        return;
    }
    if (__builtin_expect(plan.heapBuffer || plan.heapCopy, 0)) {
        ConvertAllocating(attr, plan, spec, specLength, value, out);
        return;
    }
    // A conversion specification that ends the format is its own
    // terminated copy.
    char scratch[kSpecScratch];
    const char *copy = spec.start;
    if (letter[1] != '\0') {
        CopySpecification<static_cast<int>(kSpecScratch) - 1>(scratch, spec.start, specLength);
        copy = scratch;
    }
    FormatAndWrite(attr, attr.convertBuffer, plan.bufferSize, copy, IsPlainDouble(spec, specLength, value),
                   spec, value, out);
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
