// Reading the text fields of a received record, which a peer may send
// without a NUL: no read passes the end of a field.
#ifndef CMDLINK_SRC_COMMUNICATION_RECORD_TEXT_H
#define CMDLINK_SRC_COMMUNICATION_RECORD_TEXT_H

#include <cstddef>
#include <cstring>

#include "checked/checked_internal.h"

namespace cmdlink::communication {

// Length of a field's text: up to its first NUL, or the whole field.
template <size_t N>
inline size_t FieldTextLength(const char (&field)[N])
{
    return strnlen(field, N);
}

template <size_t N>
inline bool FieldHasNul(const char (&field)[N])
{
    return std::memchr(field, '\0', N) != nullptr;
}

// Copies the first min(len, its length) characters of a fixed text into
// buf, which owns len (> 0) bytes; never the NUL. Returns memcpy_s's code.
template <size_t N>
inline int CopyTextPrefix(char *buf, int len, const char (&text)[N])
{
    const size_t room = static_cast<size_t>(len);
    return cmdlink::checked::MemcpyLocal(buf, room, text, room < N - 1 ? room : N - 1);
}

} // namespace cmdlink::communication

#endif
