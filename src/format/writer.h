// The format engine's output: the one place that applies the destination's
// bound, cuts overflowing output and writes the final terminator.
#ifndef CMDLINK_SRC_FORMAT_WRITER_H
#define CMDLINK_SRC_FORMAT_WRITER_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "checked/block_moves.h"
#include "cmdlink/checked.h"

namespace cmdlink::format {

// A length as the writer takes it: anything above INT_MAX cannot fit a
// destination (at most SEC_MAX_LEN bytes) and is cut anyway.
inline int ClampLength(size_t length)
{
    return length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

// Pieces up to this length are moved inline, as two possibly overlapping
// fixed-width moves (16 bytes is a vector register on x86-64 and 64-bit
// Arm alike); a library call costs more.
inline constexpr int kInlineMoveLimit = 2 * static_cast<int>(checked::kWidestMove);

// Copies length bytes, 0 <= length <= Most, between areas that do not
// overlap. A caller that knows a bound below kInlineMoveLimit says so, and
// the wider moves drop out.
template <int Most = INT_MAX>
inline void CopyBytes(char *to, const char *from, int length)
{
    if (Most > kInlineMoveLimit && length > kInlineMoveLimit) {
        std::memcpy(to, from, static_cast<size_t>(length));
        return;
    }
    constexpr auto kShortMost = static_cast<size_t>(Most < kInlineMoveLimit ? Most : kInlineMoveLimit);
    checked::WriteShortRun<kShortMost>(static_cast<size_t>(length),
                                       checked::CopyPolicy{reinterpret_cast<unsigned char *>(to),
                                                           reinterpret_cast<const unsigned char *>(from)});
}

inline void FillBytes(char *to, char c, int length)
{
    if (length > kInlineMoveLimit) {
        std::memset(to, c, static_cast<size_t>(length));
        return;
    }
    checked::WriteShortRun<static_cast<size_t>(kInlineMoveLimit)>(
        static_cast<size_t>(length),
        checked::FillPolicy{reinterpret_cast<unsigned char *>(to), static_cast<unsigned char>(c)});
}

// Every piece of output (a run of text, a fill, a prefix, a conversion's
// text) goes through Write or Fill. A piece that fits is written whole; one
// that does not is written as far as it fits and stops the writer. A stopped
// writer writes nothing more, and Finish turns its state into the result.
class Writer {
public:
    // size is 1 to SEC_MAX_LEN.
    Writer(char *dest, int size) : begin_(dest), cursor_(dest), remaining_(size), size_(size) {}

    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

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
            CopyBytes(at, piece, length);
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
            FillBytes(at, c, length);
        } else {
            CutFill(c);
        }
    }

    // Whether length bytes fit as one piece: then at is set to them, for the
    // caller to write itself, and the cursor moves past them. Nothing is
    // written when they do not fit.
    bool Reserve(int length, char *&at)
    {
        if (__builtin_expect(length <= remaining_, 1)) {
            at = cursor_;
            cursor_ += length;
            remaining_ -= length;
            return true;
        }
        return false;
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

} // namespace cmdlink::format

#endif
