#include "log_hold.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../common/text_escape.h"

// CMDLINK_SEND_LIBLOG_LOGGER: the logger hook that the liblog the library
// logs through has. 0: none (the in-tree stand-in, old Android); 1: the
// early form of Debian's android-liblog, __android_logger_data with the
// message apart; 2: the form of Android 11 on, __android_log_message.
// CMake tries each against that liblog; a platform build (Android.bp)
// takes the platform's.
#ifndef CMDLINK_SEND_LIBLOG_LOGGER
#if defined(__ANDROID__) && __ANDROID_API__ >= 30
#define CMDLINK_SEND_LIBLOG_LOGGER 2
#else
#define CMDLINK_SEND_LIBLOG_LOGGER 0
#endif
#endif

#if CMDLINK_SEND_LIBLOG_LOGGER != 0
#include <android/log.h>
#endif

namespace cmdlink::tools::send {

namespace {

// Writes all of count bytes, repeating on EINTR; gives up on an error.
void WriteAll(int fd, const char *bytes, size_t count)
{
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

// Each line of text with its control characters and the bytes that are not
// UTF-8 escaped, the newlines between them kept, each line after the first
// begun with prefix.
std::string EscapedLines(std::string_view text, std::string_view prefix)
{
    std::string out;
    for (size_t at = 0;;) {
        const size_t end = std::min(text.find('\n', at), text.size());
        out += EscapedText(text.substr(at, end - at));
        if (end == text.size()) {
            return out;
        }
        out += '\n';
        out += prefix;
        at = end + 1;
    }
}

#if CMDLINK_SEND_LIBLOG_LOGGER != 0
// A message as it is shown: its final newline dropped (the logger ends
// the line), escaped, and each further line of it begun with "| ". A
// server's text inside (the library logs records it received) can then
// neither act on the terminal nor pass for a line of the library's own.
std::string Shown(const char *text)
{
    std::string_view message = text != nullptr ? text : "";
    if (!message.empty() && message.back() == '\n') {
        message.remove_suffix(1);
    }
    return EscapedLines(message, "| ");
}

struct HeldLine {
    int buffer;
    int priority;
    std::optional<std::string> tag;
    std::optional<std::string> file;
    unsigned line;
    std::string text;
};

struct Held {
    std::mutex mutex;
    bool keep = false;
    bool passOn = false; // --log=always: shown at once
    std::vector<HeldLine> lines;
};

Held &TheHeld()
{
    static Held held;
    return held;
}

std::optional<std::string> Copy(const char *text)
{
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

const char *Text(const std::optional<std::string> &text)
{
    return text ? text->c_str() : nullptr;
}

void Replay(const HeldLine &held);

// Called by liblog inside the library, which has no exceptions to pass
// one through: a line that cannot be stored is dropped.
void Keep(int buffer, int priority, const char *tag, const char *file, unsigned line,
          const char *text) noexcept
{
    try {
        Held &held = TheHeld();
        const std::lock_guard<std::mutex> lock(held.mutex);
        if (held.passOn) {
            Replay({buffer, priority, Copy(tag), Copy(file), line, Shown(text)});
        } else if (held.keep) {
            held.lines.push_back({buffer, priority, Copy(tag), Copy(file), line, Shown(text)});
        }
    } catch (...) { // NOLINT(bugprone-empty-catch): see above
    }
}
#endif

#if CMDLINK_SEND_LIBLOG_LOGGER == 1
void Hold(const __android_logger_data *data, const char *message)
{
    Keep(data->buffer_id, data->priority, data->tag, data->file, data->line, message);
}

// The default logger on a host, which would have written the line.
void Replay(const HeldLine &held)
{
    __android_logger_data data{sizeof data,    held.buffer,     held.priority,
                               Text(held.tag), Text(held.file), held.line};
    __android_log_stderr_logger(&data, held.text.c_str());
}
#elif CMDLINK_SEND_LIBLOG_LOGGER == 2
void Hold(const __android_log_message *message)
{
    Keep(message->buffer_id, message->priority, message->tag, message->file, message->line, message->message);
}

// The default logger, which would have written the line: logd on a
// device, standard error on a host.
void Replay(const HeldLine &held)
{
    __android_log_message message{sizeof message,  held.buffer, held.priority,    Text(held.tag),
                                  Text(held.file), held.line,   held.text.c_str()};
#ifdef __ANDROID__
    __android_log_logd_logger(&message);
#else
    __android_log_stderr_logger(&message);
#endif
}
#endif

// A memory file for the held lines, close-on-exec. bionic declares
// memfd_create from API level 30 on; below that the system call itself,
// which every kernel such a device runs has (Linux 3.17 on).
int MemoryFile(const char *name)
{
#if defined(__ANDROID__) && __ANDROID_API__ < 30
    return static_cast<int>(syscall(__NR_memfd_create, name, MFD_CLOEXEC));
#else
    return memfd_create(name, MFD_CLOEXEC);
#endif
}

} // namespace

StderrHold::~StderrHold()
{
    End(false);
}

bool StderrHold::Begin(bool keep)
{
    End(false);
    std::fflush(stderr);
    const int into = keep ? MemoryFile("cmdlink-send-log") : open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (into < 0) {
        return false;
    }
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || dup2(into, STDERR_FILENO) < 0) {
        close(into);
        if (saved_ >= 0) {
            close(saved_);
        }
        saved_ = -1;
        return false;
    }
    held_ = into;
    return true;
}

void StderrHold::End(bool print)
{
    if (saved_ < 0) {
        return;
    }
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    if (print) {
        // Escaped whole, so that no sequence is cut between two chunks. A
        // newline inside a message cannot be told from the end of one here.
        std::string held;
        char chunk[4096];
        off_t at = 0;
        for (;;) {
            const ssize_t n = pread(held_, chunk, sizeof chunk, at);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            held.append(chunk, static_cast<size_t>(n));
            at += n;
        }
        const std::string shown = EscapedLines(held, "");
        WriteAll(STDERR_FILENO, shown.data(), shown.size());
    }
    close(held_);
    held_ = -1;
}

// Every line goes through the hold, --log=always ones too, so that each is
// shown escaped.
LogHold::LogHold(LogMode mode) : mode_(mode)
{
#if CMDLINK_SEND_LIBLOG_LOGGER != 0
    Held &held = TheHeld();
    {
        const std::lock_guard<std::mutex> lock(held.mutex);
        held.passOn = mode_ == LogMode::kAlways;
    }
    __android_log_set_logger(Hold);
#endif
}

void LogHold::Begin()
{
#if CMDLINK_SEND_LIBLOG_LOGGER != 0
    Held &held = TheHeld();
    const std::lock_guard<std::mutex> lock(held.mutex);
    held.lines.clear();
    held.keep = mode_ == LogMode::kFailure;
#else
    // Where the memory file cannot be made, the lines go out as they come,
    // unescaped. --log=always: after the command, escaped.
    stderr_.Begin(mode_ != LogMode::kNever);
#endif
}

void LogHold::End(bool failed)
{
    const bool print = mode_ == LogMode::kAlways || (failed && mode_ == LogMode::kFailure);
#if CMDLINK_SEND_LIBLOG_LOGGER != 0
    std::vector<HeldLine> lines;
    {
        Held &held = TheHeld();
        const std::lock_guard<std::mutex> lock(held.mutex);
        lines.swap(held.lines);
        held.keep = false;
    }
    if (print) {
        for (const HeldLine &line : lines) {
            Replay(line);
        }
    }
#else
    stderr_.End(print);
#endif
}

bool LogHold::ThroughLogger()
{
    return CMDLINK_SEND_LIBLOG_LOGGER != 0;
}

} // namespace cmdlink::tools::send
