// The format engine's two tables: the class of every format byte and the
// parser's transitions.
#ifndef CMDLINK_SRC_FORMAT_TABLES_H
#define CMDLINK_SRC_FORMAT_TABLES_H

#include <array>
#include <cstddef>
#include <type_traits>

namespace cmdlink::format {

enum CharClass : unsigned char {
    SEC_CHAR_OTHER = 0,
    SEC_CHAR_PERCENT = 1,
    SEC_CHAR_DOT = 2,
    SEC_CHAR_STAR = 3,
    SEC_CHAR_ZERO = 4,
    SEC_CHAR_DIGIT = 5,
    SEC_CHAR_FLAG = 6,
    SEC_CHAR_SIZE = 7,
    SEC_CHAR_TYPE = 8,
};

enum State : unsigned char {
    SEC_STATE_NORMAL = 0,
    SEC_STATE_PERCENT = 1,
    SEC_STATE_FLAG = 2,
    SEC_STATE_WIDTH = 3,
    SEC_STATE_DOT = 4,
    SEC_STATE_PRECISION = 5,
    SEC_STATE_SIZE = 6,
    SEC_STATE_TYPE = 7,
    SEC_STATE_INVALID = 8,
};

// Sizes, so that indices into SecStateTable are computed in size_t.
inline constexpr std::size_t kStateCount = 9;
inline constexpr std::size_t kClassCount = 9;

// Members of each class but SEC_CHAR_OTHER, which takes every other byte.
inline constexpr const char kFlagChars[] = " #+-";
inline constexpr const char kSizeChars[] = "ILNZhjlqtwz";
inline constexpr const char kTypeChars[] = "CEFGSXcdefgiopsux";

namespace detail {

// Sets the entry of every byte in members to value.
template <typename Value>
constexpr void Mark(std::array<Value, 256> &table, const char *members, std::type_identity_t<Value> value)
{
    for (; *members != '\0'; ++members) {
        table[static_cast<unsigned char>(*members)] = value;
    }
}

constexpr std::array<unsigned char, 256> BuildCharClassTable()
{
    std::array<unsigned char, 256> table{}; // SEC_CHAR_OTHER
    Mark(table, "%", SEC_CHAR_PERCENT);
    Mark(table, ".", SEC_CHAR_DOT);
    Mark(table, "*", SEC_CHAR_STAR);
    Mark(table, "0", SEC_CHAR_ZERO);
    Mark(table, "123456789", SEC_CHAR_DIGIT);
    Mark(table, kFlagChars, SEC_CHAR_FLAG);
    Mark(table, kSizeChars, SEC_CHAR_SIZE);
    Mark(table, kTypeChars, SEC_CHAR_TYPE);
    return table;
}

constexpr int CountClass(const std::array<unsigned char, 256> &table, CharClass cls)
{
    int n = 0;
    for (unsigned char c : table) {
        n += c == cls ? 1 : 0;
    }
    return n;
}

} // namespace detail

inline constexpr std::array<unsigned char, 256> SecCharClassTable = detail::BuildCharClassTable();

static_assert(detail::CountClass(SecCharClassTable, SEC_CHAR_OTHER) == 211);
static_assert(detail::CountClass(SecCharClassTable, SEC_CHAR_TYPE) == 17);
static_assert(detail::CountClass(SecCharClassTable, SEC_CHAR_SIZE) == 11);
static_assert(detail::CountClass(SecCharClassTable, SEC_CHAR_FLAG) == 4);
static_assert(detail::CountClass(SecCharClassTable, SEC_CHAR_DIGIT) == 9);
static_assert(SecCharClassTable['\0'] == SEC_CHAR_OTHER && SecCharClassTable['n'] == SEC_CHAR_OTHER &&
              SecCharClassTable['a'] == SEC_CHAR_OTHER && SecCharClassTable[0x80] == SEC_CHAR_OTHER);

// Next state at [class * 9 + current state]. One row per class of the byte
// just read; columns, the current state:
//   NORMAL PERCENT FLAG WIDTH DOT PRECISION SIZE TYPE INVALID
inline constexpr std::array<unsigned char, kClassCount *kStateCount> SecStateTable = {
    0, 8, 8, 8, 8, 8, 8, 0, 0, // OTHER
    1, 0, 8, 8, 8, 8, 8, 1, 0, // PERCENT: opens a directive; %% is text
    0, 4, 4, 4, 8, 8, 8, 0, 0, // DOT: opens the precision
    0, 3, 3, 8, 5, 8, 8, 0, 0, // STAR: width or precision from the arguments
    0, 2, 2, 3, 5, 5, 8, 0, 0, // ZERO: a flag before the width, a digit after
    0, 3, 3, 3, 5, 5, 8, 0, 0, // DIGIT
    0, 2, 2, 2, 8, 8, 8, 0, 0, // FLAG: also allowed after the width
    0, 6, 6, 6, 6, 6, 6, 0, 0, // SIZE: length modifiers
    0, 7, 7, 7, 7, 7, 7, 0, 0, // TYPE: the conversion letter
};

static_assert(SecStateTable.size() == 81);

constexpr unsigned char NextState(unsigned char byte, unsigned char state)
{
    return SecStateTable[SecCharClassTable[byte] * kStateCount + state];
}

namespace detail {

// The engine writes ordinary text in runs: from NORMAL and TYPE only '%'
// leads anywhere but NORMAL, and '%' is the only member of its class.
constexpr bool OnlyPercentLeavesText()
{
    for (std::size_t cls = 0; cls < kClassCount; ++cls) {
        for (const std::size_t state : {SEC_STATE_NORMAL, SEC_STATE_TYPE}) {
            const bool toText = SecStateTable[cls * kStateCount + state] == SEC_STATE_NORMAL;
            if (toText == (cls == SEC_CHAR_PERCENT)) {
                return false;
            }
        }
    }
    return CountClass(SecCharClassTable, SEC_CHAR_PERCENT) == 1;
}

// Inside a directive (PERCENT to SIZE) every step stays inside it, or
// ends it with the conversion letter (TYPE) or as invalid, except one: the
// '%' of "%%", right after the opening '%', which is text.
constexpr bool OnlyPercentPercentIsText()
{
    for (std::size_t cls = 0; cls < kClassCount; ++cls) {
        for (std::size_t state = SEC_STATE_PERCENT; state <= SEC_STATE_SIZE; ++state) {
            const bool toText = SecStateTable[cls * kStateCount + state] == SEC_STATE_NORMAL;
            if (toText != (cls == SEC_CHAR_PERCENT && state == SEC_STATE_PERCENT)) {
                return false;
            }
        }
    }
    return true;
}

// The terminator is invalid inside a directive, so a format that ends
// in one needs no test of its own.
constexpr bool TerminatorInvalidInDirective()
{
    for (std::size_t state = SEC_STATE_PERCENT; state <= SEC_STATE_SIZE; ++state) {
        if (NextState('\0', static_cast<unsigned char>(state)) != SEC_STATE_INVALID) {
            return false;
        }
    }
    return true;
}

} // namespace detail

static_assert(detail::OnlyPercentLeavesText());
static_assert(detail::OnlyPercentPercentIsText());
static_assert(detail::TerminatorInvalidInDirective());

} // namespace cmdlink::format

#endif
