/*
 * Forms the text printed for one command, either the bare data or a JSON line. PlainOutput and
 * JsonLine share the Hex and Base64 encoders, and JsonLine uses FirstInvalidUtf8 to decide what
 * may go in as text. JsonLine can turn a success into a failure inside the result it is given, so
 * a caller must take the exit code from the result after the call, not before.
 */
#include "output.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace cmdlink::tools::send {

std::optional<size_t> FirstInvalidUtf8(std::string_view text)
{
    size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        size_t length = 1;
        char32_t least = 0;
        if (lead < 0x80) {
            ++at;
            continue;
        }
        // 0xc0 and 0xc1 are left out because they could only begin overlong forms of ASCII; they
        // end in the last branch, as do stray continuation bytes and leads above 0xf4.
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
            return at;
        }
        // Keeps the loop below from reading past the end when the text stops inside a sequence.
        if (text.size() - at < length) {
            return at;
        }
        // Leaves the lead's payload bits: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. For c3 a9
        // that is 3, then 3 << 6 | 0x29 gives U+00E9.
        char32_t code = lead & (0x7fU >> length);
        for (size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xc0) != 0x80) {
                return at;
            }
            code = code << 6 | (next & 0x3fU);
        }
        // Catches what the lead alone cannot show: e0 80 80 decodes to 0, below 0x800; ed a0 80 is
        // the surrogate U+D800; f4 90 80 80 is 0x110000.
        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return at;
        }
        at += length;
    }
    return std::nullopt;
}

std::string Hex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Where char is signed, a byte from 0x80 up would otherwise shift to a negative index.
        const auto byte = static_cast<unsigned char>(c);
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text;
}

std::string Base64(std::string_view bytes)
{
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t at = 0; at < bytes.size(); at += 3) {
        const size_t count = std::min<size_t>(3, bytes.size() - at);
        uint32_t group = 0;
        for (size_t i = 0; i < 3; ++i) {
            // Missing bytes of the last group count as zero, so the shifts below are the same for
            // each group.
            group = group << 8 | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0U);
        }
        for (size_t i = 0; i < 4; ++i) {
            // count bytes fill count + 1 digits, the rest is padding: "M" makes the group
            // 0x4d0000, digits 19 and 16, hence "TQ==".
            text += i <= count ? kDigits[(group >> (18 - 6 * i)) & 0x3f] : '=';
        }
    }
    return text;
}

std::string PlainOutput(const std::string &data, DataForm form, bool endLine)
{
    switch (form) {
    case DataForm::kHex:
        return Hex(data) + "\n";
    case DataForm::kBase64:
        return Base64(data) + "\n";
    case DataForm::kText:
        break;
    }
    // Empty text stays empty even with endLine, whereas the encoded forms print a bare newline for
    // empty data.
    return endLine && !data.empty() && data.back() != '\n' ? data + "\n" : data;
}

std::string JsonLine(Result &result, DataForm form)
{
    Outcome &outcome = result.outcome;
    // Starts as null and stays so when the text form cannot carry the data.
    nlohmann::ordered_json data;
    switch (form) {
    case DataForm::kHex:
        data = Hex(outcome.data);
        break;
    case DataForm::kBase64:
        data = Base64(outcome.data);
        break;
    case DataForm::kText:
        if (const auto bad = FirstInvalidUtf8(outcome.data)) {
            const std::string why = "the data are not valid UTF-8 (byte " + std::to_string(*bad + 1) +
                                    " of " + std::to_string(outcome.data.size()) +
                                    "); --data=hex or --data=base64 carries them";
            if (outcome.status == Status::kOk) {
                outcome.status = Status::kNotUtf8;
                outcome.message = why;
            } else {
                // A command that had already failed keeps its status, and so its exit code; only
                // the message grows.
                outcome.message += "; " + why;
            }
        } else {
            data = outcome.data;
        }
        break;
    }
    // A line of --file that is not UTF-8 was not sent and shows as null.
    nlohmann::ordered_json command;
    if (!FirstInvalidUtf8(result.command)) {
        command = result.command;
    }
    // Built after the switch, so status and exit show a change to not-utf8. The ordered type keeps
    // the keys as listed, and bytes gives the real size even where data is null.
    nlohmann::ordered_json line = {
        {"command", command},
        {"server", result.dci ? "dci" : "at"},
        {"target", result.target},
        {"status", StatusName(outcome.status)},
        {"exit", ExitCodeOf(outcome.status)},
        {"elapsed_ms", std::round(outcome.elapsedMs * 1000) / 1000},
        {"bytes", outcome.data.size()},
        {"data", data},
    };
    if (outcome.status != Status::kOk) {
        line["message"] = outcome.message;
    }
    return line.dump() + "\n";
}

} // namespace cmdlink::tools::send
