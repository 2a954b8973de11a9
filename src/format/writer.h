// The format engine's output: the one place that applies the destination's
// bound, cuts overflowing output and writes the final terminator.
#ifndef CMDLINK_SRC_FORMAT_WRITER_H
#define CMDLINK_SRC_FORMAT_WRITER_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cmdlink/checked.h"

namespace cmdlink::checked {

// A length as the writer takes it: anything above INT_MAX cannot fit a
// destination (at most SEC_MAX_LEN bytes) and is cut anyway.
inline int SecClampLength(size_t length)
{
    return length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

// Pieces up to this length are moved inline, as two possibly overlapping
// fixed-width moves of the widest size that fits (16 bytes is a vector
// register on x86-64 and 64-bit Arm alike); a library call costs more.
inline constexpr int kSecInlineMoveLimit = 32;

struct SecBytes16 {
    uint64_t half[2];
};

template <typename Word>
inline void SecMoveHeadTail(char *to, const char *from, int length)
{
    Word head;
    Word tail;
    __builtin_memcpy(&head, from, sizeof head);
    __builtin_memcpy(&tail, from + length - static_cast<int>(sizeof tail), sizeof tail);
    __builtin_memcpy(to, &head, sizeof head);
    __builtin_memcpy(to + length - static_cast<int>(sizeof tail), &tail, sizeof tail);
}

// Copies length bytes between areas that do not overlap. A caller that
// knows length is at most Most says so, and the wider moves drop out.
template <int Most = INT_MAX>
inline void SecCopyBytes(char *to, const char *from, int length)
{
    if (Most > kSecInlineMoveLimit && length > kSecInlineMoveLimit) {
        std::memcpy(to, from, static_cast<size_t>(length));
    } else if (Most >= 16 && length >= 16) {
        SecMoveHeadTail<SecBytes16>(to, from, length);
    } else if (length >= 8) {
        SecMoveHeadTail<uint64_t>(to, from, length);
    } else if (length >= 4) {
        SecMoveHeadTail<uint32_t>(to, from, length);
    } else if (length > 0) {
        // 1 to 3 bytes: first, middle and last cover them all.
        const char first = from[0];
        const char middle = from[length / 2];
        const char last = from[length - 1];
        to[0] = first;
        to[length / 2] = middle;
        to[length - 1] = last;
    }
}

// Every piece of output (a run of text, a fill, a prefix, a conversion's
// text) goes through Write or Fill. A piece that fits is written whole; one
// that does not is written as far as it fits and stops the writer. A stopped
// writer writes nothing more, and Finish turns its state into the result.
class SecFormatWriter {
public:
    // size is 1 to SEC_MAX_LEN.
    SecFormatWriter(char *dest, int size) : begin_(dest), cursor_(dest), remaining_(size), size_(size) {}

    SecFormatWriter(const SecFormatWriter &) = delete;
    SecFormatWriter &operator=(const SecFormatWriter &) = delete;

    // Cut or failed: the caller should stop producing output.
    bool Stopped() const { return remaining_ < 0; }

    // Both move the cursor before they write: a byte store may alias the
    // writer itself as far as the compiler knows, and would make it read
    // cursor_ and remaining_ again.
    void Write(const char *piece, int length)
    {
        char *const at = cursor_;
        const int room = remaining_;
        if (__builtin_expect(length <= room, 1)) {
            cursor_ = at + length;
            remaining_ = room - length;
            SecCopyBytes(at, piece, length);
        } else {
            Cut(piece);
        }
    }

    void Fill(char c, int length)
    {
        char *const at = cursor_;
        const int room = remaining_;
        if (__builtin_expect(length <= room, 1)) {
            cursor_ = at + length;
            remaining_ = room - length;
            Set(at, c, length);
        } else {
            CutFill(c);
        }
    }

    void Put(char c)
    {
        if (__builtin_expect(remaining_ > 0, 1)) {
            *cursor_++ = c;
            --remaining_;
        } else {
            remaining_ = -1;
        }
    }

    // The format is invalid (or a limit or a wide character failed). Output
    // already cut keeps the call a truncation: the first failure decides.
    void Invalidate()
    {
        if (remaining_ >= 0) {
            invalid_ = true;
            remaining_ = -1;
        }
    }

    // Writes the terminator and returns the engine's result: the count when
    // output and terminator fit; SEC_PRINTF_TRUNCATED with the terminator in
    // the last byte when they do not; SEC_PRINTF_INVALID with a zero first
    // byte after a failure.
    int Finish()
    {
        if (__builtin_expect(remaining_ > 0, 1)) {
            *cursor_ = '\0';
            return static_cast<int>(cursor_ - begin_);
        }
        if (invalid_) {
            begin_[0] = '\0';
            return SEC_PRINTF_INVALID;
        }
        begin_[size_ - 1] = '\0';
        return SEC_PRINTF_TRUNCATED;
    }

private:
    template <typename Word>
    static void SetHeadTail(char *to, Word pattern, int length)
    {
        __builtin_memcpy(to, &pattern, sizeof pattern);
        __builtin_memcpy(to + length - static_cast<int>(sizeof pattern), &pattern, sizeof pattern);
    }

    static void Set(char *to, char c, int length)
    {
        const uint64_t pattern = uint64_t{static_cast<unsigned char>(c)} * 0x0101010101010101ULL;
        if (length > kSecInlineMoveLimit) {
            std::memset(to, c, static_cast<size_t>(length));
        } else if (length >= 16) {
            SetHeadTail<SecBytes16>(to, SecBytes16{{pattern, pattern}}, length);
        } else if (length >= 8) {
            SetHeadTail<uint64_t>(to, pattern, length);
        } else if (length >= 4) {
            SetHeadTail<uint32_t>(to, static_cast<uint32_t>(pattern), length);
        } else if (length > 0) {
            to[0] = c;
            to[length / 2] = c;
            to[length - 1] = c;
        }
    }

    void Cut(const char *piece)
    {
        if (remaining_ > 0) {
            std::memcpy(cursor_, piece, static_cast<size_t>(remaining_));
            cursor_ += remaining_;
        }
        remaining_ = -1;
    }

    void CutFill(char c)
    {
        if (remaining_ > 0) {
            std::memset(cursor_, c, static_cast<size_t>(remaining_));
            cursor_ += remaining_;
        }
        remaining_ = -1;
    }

    char *const begin_;
    char *cursor_;
    int remaining_; // bytes that may still be written; negative once stopped
    const int size_;
    bool invalid_ = false;
};

} // namespace cmdlink::checked

#endif
