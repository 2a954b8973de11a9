// The capturing sink: every line, expanded, kept until TakeLogLines.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

#include "support/log_sink.h"

namespace cmdlink::test {
namespace {

// Guards logLines; KeepLogLine and TakeLogLines both hold it, so several threads may log at once.
std::mutex logMutex;
std::vector<LogLine> logLines;

std::string Escaped(const std::string &text)
{
    std::string out;
    // As unsigned char, a byte from 0x80 up stays positive: 0xE9 becomes \xe9, not a sign-extended
    // number.
    for (const unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void KeepLogLine(LogLine line)
{
    std::lock_guard<std::mutex> lock(logMutex);
    logLines.push_back(std::move(line));
}

} // namespace

void PrintTo(const LogLine &line, std::ostream *os)
{
    *os << "{" << line.priority << ", " << line.tag << ", \"" << Escaped(line.text) << "\"}";
}

std::vector<LogLine> TakeLogLines()
{
    std::lock_guard<std::mutex> lock(logMutex);
    // Leaves an empty vector behind under the same lock, so no line is handed out twice.
    return std::exchange(logLines, {});
}

} // namespace cmdlink::test

extern "C" __attribute__((visibility("default"))) int __android_log_print(int prio, const char *tag,
                                                                          const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The measuring pass uses args up, so the writing pass needs a copy made before it.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    // A negative length, vsnprintf's error, is taken as an empty text.
    std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
    // The extra byte is for the NUL, which lands on the string's own terminator.
    std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    cmdlink::test::KeepLogLine({prio, tag, std::move(text)});
    return length;
}
