// What cmdlink-send prints for one command: the data as text, hex or
// base64, or one JSON line.
#ifndef CMDLINK_TOOLS_SEND_OUTPUT_H
#define CMDLINK_TOOLS_SEND_OUTPUT_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "exchange.h"

namespace cmdlink::tools::send {

enum class DataForm {
    kText,
    kHex,
    kBase64,
};

// The offset of the first byte that does not begin a well-formed UTF-8
// sequence (overlong forms, surrogates and code points above U+10FFFF are
// ill-formed), or nothing when all of text is UTF-8.
std::optional<size_t> FirstInvalidUtf8(std::string_view text);
std::string Hex(std::string_view bytes);    // two lower-case digits a byte
std::string Base64(std::string_view bytes); // RFC 4648, padded, one line

// One command as printed: its texts were checked to be UTF-8 where --json
// prints them.
struct Result {
    std::string command;
    bool dci = false;
    std::string target;
    Outcome outcome;
    int line = 0;             // the command's line of --file, 0 for none
    bool commandless = false; // a failure that is no command's: "command" is null
};

// The data in form for plain output. The encoded forms are always one
// line; text is the bytes as they came, with a newline added when
// endLine is set and the data end without one.
std::string PlainOutput(const std::string &data, DataForm form, bool endLine);

// The --json line for result, newline included. Data that the text form
// cannot carry (not UTF-8) are printed as null and said so in the message;
// a success becomes a failure (not-utf8), as no data came out. Either
// changes result.outcome.
std::string JsonLine(Result &result, DataForm form);

} // namespace cmdlink::tools::send

#endif
