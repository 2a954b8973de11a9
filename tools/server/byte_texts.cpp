#include "byte_texts.h"

#include <algorithm>
#include <cstdint>

#include "../common/text_escape.h"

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
    return EscapedText(text, {.backslash = false});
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
