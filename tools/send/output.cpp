#include "output.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "../common/errno_text.h"
#include "../common/text_escape.h"
#include "failure.h"

namespace cmdlink::tools::send {

std::optional<size_t> FirstInvalidUtf8(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        const size_t length = DecodeUtf8(text, at).length;
        if (length == 0) {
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

namespace {

// One JSON object on one line, its members in the order they are added:
// the text nlohmann/json's dump() made of it before, written here so that
// the tool needs no JSON library (a platform tree has none of that name).
// Strings must be UTF-8; they are written as they are, but for the quote,
// the backslash and the control characters, which take JSON's short
// escape where it has one and \u00xx otherwise.
class JsonObject {
public:
    void String(std::string_view name, std::string_view value)
    {
        Name(name);
        Quoted(value);
    }
    void StringOrNull(std::string_view name, const std::optional<std::string> &value)
    {
        if (value) {
            String(name, *value);
        } else {
            Name(name);
            text_ += "null";
        }
    }
    void Number(std::string_view name, uint64_t value)
    {
        Name(name);
        text_ += std::to_string(value);
    }
    void Number(std::string_view name, int value)
    {
        Name(name);
        text_ += std::to_string(value);
    }
    // A non-negative count of milliseconds, rounded to three decimals and
    // written with as few as that needs but at least one ("0.0", "1.5",
    // "1.235"), without the locale's decimal point.
    void Milliseconds(std::string_view name, double ms)
    {
        Name(name);
        const auto thousandths = static_cast<uint64_t>(std::llround(std::max(ms, 0.0) * 1000));
        std::string decimals = std::to_string(thousandths % 1000);
        decimals.insert(0, 3 - decimals.size(), '0');
        while (decimals.size() > 1 && decimals.back() == '0') {
            decimals.pop_back();
        }
        text_ += std::to_string(thousandths / 1000) + "." + decimals;
    }
    std::string Line() const { return text_ + "}\n"; }

private:
    void Name(std::string_view name)
    {
        text_ += text_.size() > 1 ? "," : "";
        Quoted(name);
        text_ += ':';
    }
    void Quoted(std::string_view value)
    {
        static constexpr char kDigits[] = "0123456789abcdef";
        text_ += '"';
        for (const char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            switch (c) {
            case '"':
                text_ += "\\\"";
                break;
            case '\\':
                text_ += "\\\\";
                break;
            case '\b':
                text_ += "\\b";
                break;
            case '\f':
                text_ += "\\f";
                break;
            case '\n':
                text_ += "\\n";
                break;
            case '\r':
                text_ += "\\r";
                break;
            case '\t':
                text_ += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    text_ += "\\u00";
                    text_ += kDigits[byte >> 4];
                    text_ += kDigits[byte & 0xf];
                } else {
                    text_ += c;
                }
            }
        }
        text_ += '"';
    }

    std::string text_ = "{";
};

} // namespace

std::string JsonLine(Result &result, DataForm form)
{
    Outcome &outcome = result.outcome;
    std::optional<std::string> data;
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
                outcome.message += "; " + why;
            }
        } else {
            data = outcome.data;
        }
        break;
    }
    // A line of --file that is not UTF-8 was not sent and shows as null.
    std::optional<std::string> command;
    if (!result.commandless && !FirstInvalidUtf8(result.command)) {
        command = result.command;
    }
    JsonObject line;
    line.StringOrNull("command", command);
    line.String("server", result.dci ? "dci" : "at");
    line.String("target", result.target);
    line.String("status", StatusName(outcome.status));
    line.Number("exit", ExitCodeOf(outcome.status));
    line.Milliseconds("elapsed_ms", outcome.elapsedMs);
    line.Number("bytes", uint64_t{outcome.data.size()});
    line.StringOrNull("data", data);
    if (outcome.status != Status::kOk) {
        line.String("message", outcome.message);
    }
    if (outcome.error != 0) {
        line.String("errno", ErrnoName(outcome.error));
        line.String("reason", ErrnoText(outcome.error));
    }
    if (!outcome.socket.empty()) {
        line.String("socket", outcome.socket);
    }
    if (!outcome.hint.empty()) {
        line.String("hint", outcome.hint);
    }
    if (result.line > 0) {
        line.Number("line", result.line);
    }
    return line.Line();
}

} // namespace cmdlink::tools::send
