// The floating conversions' own formatting of a double, for what it can
// decide exactly: the text the platform's printf would write, without
// calling it.
#ifndef CMDLINK_SRC_FORMAT_FLOAT_FAST_H
#define CMDLINK_SRC_FORMAT_FLOAT_FAST_H

#include "format_attr.h"
#include "writer.h"

namespace cmdlink::format {

// e, E, f, F, g or G of value under attr (its precision already set by
// PlanFloat) into out, as the platform would format it into a buffer of
// bufferSize bytes: a text that would not fit that buffer is no text.
// A text cut by the destination is made whole in attr's convertBuffer
// first. False, with nothing written, when the platform must format the
// value: an infinity or not-a-number, a rounding mode other than
// to-nearest, a decimal point other than '.', digits it cannot decide,
// %#g rounded into a new power of ten (where C libraries differ), or a cut
// text longer than convertBuffer.
bool FormatDoubleExactly(SecFormatAttr &attr, unsigned char letter, double value, int bufferSize,
                         Writer &out);

} // namespace cmdlink::format

#endif
