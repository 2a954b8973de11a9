// Texts that came from a peer (a server's answer, a client's command),
// shown on a terminal or in a log: nothing in them may act on the terminal
// (escape sequences, a carriage return over a line) or pass for a line of
// its own. Control characters (C0, DEL and the C1 range U+0080 to U+009F)
// are escaped as \u00xx, or \n, \r and \t, and every byte that does not
// begin a well-formed UTF-8 sequence as \xHH; the backslash itself as \\,
// so that an escape in the output is always one of these.
#ifndef CMDLINK_TOOLS_COMMON_TEXT_ESCAPE_H
#define CMDLINK_TOOLS_COMMON_TEXT_ESCAPE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace cmdlink::tools {

// The length of the well-formed UTF-8 sequence at text[at] and its code
// point; length 0 when none begins there (overlong forms, surrogates and
// code points above U+10FFFF are ill-formed).
struct Utf8Char {
    size_t length = 0;
    char32_t code = 0;
};

inline Utf8Char DecodeUtf8(std::string_view text, size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return {1, lead};
    }
    size_t length = 0;
    char32_t least = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        least = 0x10000;
    } else {
        return {};
    }
    if (text.size() - at < length) {
        return {};
    }
    char32_t code = lead & (0x7fU >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xc0) != 0x80) {
            return {};
        }
        code = code << 6 | (next & 0x3fU);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return {};
    }
    return {length, code};
}

struct EscapeRules {
    bool quote = false;    // the double quote too, as \" (a text shown in quotes)
    bool lineEnds = false; // newlines, a carriage return before one, and tabs go as they are
    bool backslash = true; // the backslash as \\ (off: data, where a backslash is only itself)
};

inline std::string EscapedText(std::string_view text, EscapeRules rules = {})
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&out](char kind, unsigned value) {
        out += '\\';
        out += kind;
        if (kind == 'u') {
            out += "00";
        }
        out += kDigits[(value >> 4) & 0xf];
        out += kDigits[value & 0xf];
    };
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        const Utf8Char decoded = DecodeUtf8(text, at);
        if (decoded.length == 0) {
            escape('x', static_cast<unsigned char>(c));
            ++at;
            continue;
        }
        const char32_t code = decoded.code;
        const bool lineEnd =
            c == '\n' || c == '\t' || (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n');
        if (rules.lineEnds && lineEnd) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if ((c == '\\' && rules.backslash) || (c == '"' && rules.quote)) {
            out += '\\';
            out += c;
        } else if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) {
            escape('u', static_cast<unsigned>(code));
        } else {
            out.append(text, at, decoded.length);
        }
        at += decoded.length;
    }
    return out;
}

} // namespace cmdlink::tools

#endif
