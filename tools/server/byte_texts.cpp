#include "byte_texts.h"

#include <algorithm>
#include <cstdint>

namespace cmdlink::tools {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// "'c' (character N)", N counting from 1.
std::string Where(std::string_view text, size_t at)
{
    return "'" + std::string(1, text[at]) + "' (character " + std::to_string(at + 1) + ")";
}

// The length of the valid UTF-8 sequence at the start of text, 0 if there
// is none: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t Utf8Length(std::string_view text)
{
    const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

void AppendEscaped(std::string &out, unsigned char byte)
{
    constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

} // namespace

Decoded DecodeHex(std::string_view text)
{
    std::string bytes;
    size_t i = 0;
    while (i < text.size()) {
        if (IsBlank(text[i])) {
            ++i;
            continue;
        }
        const int high = HexValue(text[i]);
        if (high < 0) {
            return {"", Where(text, i) + " is not a hex digit"};
        }
        if (i + 1 == text.size() || IsBlank(text[i + 1])) {
            return {"", "the hex digit " + Where(text, i) + " has no second digit to make a byte"};
        }
        const int low = HexValue(text[i + 1]);
        if (low < 0) {
            return {"", Where(text, i + 1) + " is not a hex digit"};
        }
        bytes += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return {bytes, ""};
}

Decoded DecodeBase64(std::string_view text)
{
    std::string bytes;
    uint32_t bits = 0;
    int pending = 0; // bits in bits not yet made into a byte
    size_t digits = 0;
    size_t pads = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (IsBlank(c)) {
            continue;
        }
        if (c == '=') {
            ++pads;
            continue;
        }
        const int value = Base64Value(c);
        if (value < 0) {
            std::string reason = Where(text, i) + " is not a base64 digit";
            if (c == '-' || c == '_') {
                reason += " (this is the URL-safe alphabet: write '+' for '-' and '/' for '_')";
            }
            return {"", reason};
        }
        if (pads > 0) {
            return {"", Where(text, i) + " follows the padding '='"};
        }
        ++digits;
        bits = (bits << 6 | static_cast<uint32_t>(value)) & 0xFFFFFF;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            bytes += static_cast<char>(bits >> pending & 0xFF);
        }
    }
    if (digits % 4 == 1) {
        return {"", "the last base64 digit makes no byte (" + std::to_string(digits) + " digits)"};
    }
    if (pads > 0 && (digits + pads) % 4 != 0) {
        return {"", "the padding '=' must fill the last group of four digits, not " + std::to_string(pads) +
                        " after " + std::to_string(digits) + " digits"};
    }
    return {bytes, ""};
}

std::string EncodeHex(std::string_view bytes)
{
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

std::string EncodeBase64(std::string_view bytes)
{
    constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k) {
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        }
        for (size_t k = 0; k < 4; ++k) {
            text += k <= n ? kDigits[group >> (18 - 6 * k) & 0x3F] : '=';
        }
    }
    return text;
}

std::string Printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const size_t length = Utf8Length(text.substr(i));
        // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F.
        const bool control = byte < 0x20 || byte == 0x7F ||
                             (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
        if (length == 0) {
            AppendEscaped(out, byte);
            ++i;
        } else if (control) {
            for (size_t k = 0; k < length; ++k) {
                AppendEscaped(out, static_cast<unsigned char>(text[i + k]));
            }
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string Counted(size_t count, std::string_view noun)
{
    std::string text = std::to_string(count);
    text.append(" ").append(noun);
    if (count != 1) {
        text += 's';
    }
    return text;
}

} // namespace cmdlink::tools
