// Bytes written as text, and texts for messages: the hex and base64 forms
// of an answer's binary data, the escaping of raw bytes in messages, and
// counts of things.
#ifndef CMDLINK_TOOLS_BYTE_TEXTS_H
#define CMDLINK_TOOLS_BYTE_TEXTS_H

#include <cstddef>
#include <string>
#include <string_view>

namespace cmdlink::tools {

// Bytes decoded from a text, or why the text does not hold them.
struct Decoded {
    std::string bytes;
    std::string problem; // empty when the text was decoded
};

// The bytes of hex digit pairs ("0d0A 4f4b": either case, blanks, tabs and
// newlines between pairs).
Decoded DecodeHex(std::string_view text);

// The bytes of base64 text (RFC 4648's alphabet with '+' and '/', padded
// with '=' or not; blanks, tabs and newlines anywhere, as base64(1) wraps
// lines).
Decoded DecodeBase64(std::string_view text);

// bytes as lower-case hex digit pairs: "0d0a4f4b".
std::string EncodeHex(std::string_view bytes);
// bytes as padded base64: "DQpPSw==".
std::string EncodeBase64(std::string_view bytes);

// text as EscapedText (common/text_escape.h) shows it, so that a message
// shows whatever bytes a file held on one line of a terminal, but with the
// backslash as itself: rules files are full of patterns' backslashes.
std::string Printable(std::string_view text);

// "1 rule", "0 rules", "2 rules": count and noun, which takes an "s" but
// for one.
std::string Counted(size_t count, std::string_view noun);

} // namespace cmdlink::tools

#endif
