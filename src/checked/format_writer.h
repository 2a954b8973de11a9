// The format engine's output: the one place that applies the destination's
// bound, cuts overflowing output and writes the final terminator.
#ifndef CMDLINK_SRC_CHECKED_FORMAT_WRITER_H
#define CMDLINK_SRC_CHECKED_FORMAT_WRITER_H

#include <cstring>

#include "cmdlink/checked.h"

namespace cmdlink::checked {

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

    void Write(const char *piece, int length)
    {
        if (__builtin_expect(length <= remaining_, 1)) {
            Copy(cursor_, piece, length);
            cursor_ += length;
            remaining_ -= length;
        } else {
            Cut(piece);
        }
    }

    void Fill(char c, int length)
    {
        if (__builtin_expect(length <= remaining_, 1)) {
            Set(cursor_, c, length);
            cursor_ += length;
            remaining_ -= length;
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
    // Short pieces are copied inline; a call costs more than a few stores.
    static constexpr int kInlineLimit = 11;

    static void Copy(char *to, const char *from, int length)
    {
        if (length > kInlineLimit) {
            std::memcpy(to, from, static_cast<size_t>(length));
        } else {
            for (int i = 0; i < length; ++i) {
                to[i] = from[i];
            }
        }
    }

    static void Set(char *to, char c, int length)
    {
        if (length > kInlineLimit) {
            std::memset(to, c, static_cast<size_t>(length));
        } else {
            for (int i = 0; i < length; ++i) {
                to[i] = c;
            }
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
