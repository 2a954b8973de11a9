/*
 * Gathers the library's log output in one mutex-guarded list that a test takes back and compares.
 * __android_log_print expands each message into a LogLine and appends it; TakeLogLines empties the
 * list, so lines nobody takes are still there for the next caller. DumpLine builds an expected
 * line, and PrintTo makes mismatches readable in googletest's output.
 */
#include "log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

namespace cmdlink::test {
namespace {

std::mutex gLogMutex;
std::vector<LogLine> gLogLines;

std::string Escaped(const std::string &text)
{
    std::string out;
    // As a signed char, a byte such as 0xC3 would be negative and print as ffffffc3 instead of c3.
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

} // namespace

void PrintTo(const LogLine &line, std::ostream *os)
{
    *os << "{" << line.priority << ", " << line.tag << ", \"" << Escaped(line.text) << "\"}";
}

std::vector<LogLine> TakeLogLines()
{
    std::lock_guard<std::mutex> lock(gLogMutex);
    return std::exchange(gLogLines, {});
}

LogLine DumpLine(const CommunicationMessage &msg, const std::string &title)
{
    std::string text = "------------------------------message---------------------------------\n";
    text += title + ":\n";
    text += "       ret = " + std::to_string(msg.ret) +
            " (1:COMM_RET_NOT_SET, 2:COMM_RET_OK, 3:COMM_RET_FAIL),\n";
    text += "       target = " + FieldText(msg.target) + ",\n";
    text += "       command = " + FieldText(msg.command) + ",\n";
    text += "       isSendData = " + std::to_string(msg.isSendData) + ",(1:DATA_SEND, 2:NO_DATA_SEND)\n";
    // The dump shows the length as signed, so a dataLen of 0xFFFFFFFF appears as -1.
    text += "       dataLen = " + std::to_string(static_cast<int32_t>(msg.dataLen)) + ",\n";
    text += "       transmissionMode = " + std::to_string(msg.transmissionMode) +
            ",(1:TRANS_BY_BUFFER, ,2:TRANS_BY_FILE)\n";
    text += "       path = " + FieldText(msg.path) + ",\n";
    text += "       buffer = " + FieldText(msg.buffer) + "\n";
    text += std::string(70, '-') + "\n";
    return CommonLine(text);
}

} // namespace cmdlink::test

extern "C" __attribute__((visibility("default"))) int __android_log_print(int prio, const char *tag,
                                                                          const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    // A formatting error gives a negative length, which is stored as an empty text.
    std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
    std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    std::lock_guard<std::mutex> lock(cmdlink::test::gLogMutex);
    cmdlink::test::gLogLines.push_back({prio, tag, std::move(text)});
    return length;
}
