// Reading a whole record or file from a descriptor that may deliver it in
// parts.
#ifndef CMDLINK_SRC_COMMUNICATION_WHOLE_READ_H
#define CMDLINK_SRC_COMMUNICATION_WHOLE_READ_H

#include <cerrno>
#include <cstddef>

#include <sys/types.h>

namespace cmdlink::communication {

// Calls readSome(at, most), a read or receive of up to most bytes, until
// size bytes came or the stream or file ended, repeating it on EINTR.
// Returns the bytes read (fewer than size at the end), or -1 when a read
// failed, errno then being its.
template <typename ReadSome>
ssize_t ReadWhole(char *data, size_t size, ReadSome readSome)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = readSome(data + got, size - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return static_cast<ssize_t>(got);
}

} // namespace cmdlink::communication

#endif
