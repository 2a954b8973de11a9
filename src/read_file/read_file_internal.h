// The companion ReadFile's inner form, which takes the result-file
// directory that ReadFile fixes, so that tests can give it a temporary one.
#ifndef CMDLINK_SRC_READ_FILE_READ_FILE_INTERNAL_H
#define CMDLINK_SRC_READ_FILE_READ_FILE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "communication/result_file.h"

namespace cmdlink::read_file {

// The largest file read: the most that a caller's buffer, whose length is
// an int, can take with one byte left free, as the extraction requires.
// Anything longer is refused before a byte is allocated (EFBIG).
inline constexpr uint64_t kLargestFile = 0x7FFFFFFE;

// ReadFile, with paths that begin with "/dev/communication/" resolved
// below results.
__attribute__((visibility("hidden"))) char *ReadFileBelow(const char *path, uint32_t *length,
                                                          communication::ResultDirectory results);

} // namespace cmdlink::read_file

#endif
