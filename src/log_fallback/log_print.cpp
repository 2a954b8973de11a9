// Stand-in for liblog where the build finds none: __android_log_print and
// __android_log_vprint write "<priority letter>/<tag>: <message>" lines to
// stderr.
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Both entry points meet in the va_list one, which holds the stream's lock across prefix, message
// and newline so that other threads using stderr cannot split a line.
extern "C" __attribute__((visibility("default"), format(printf, 3, 0))) int
__android_log_vprint(int prio, const char *tag, const char *fmt, va_list args)
{
    static constexpr char kLetters[] = "??VDIWEFS";
    // Priority 3 gives 'D'; 9 would index the string's terminator, so it gives '?'.
    const char letter = prio >= 0 && prio < 9 ? kLetters[prio] : '?';
    const size_t fmtLen = fmt != nullptr ? std::strlen(fmt) : 0;
    flockfile(stderr);
    int written = std::fprintf(stderr, "%c/%s: ", letter, tag != nullptr ? tag : "");
    if (fmt != nullptr) {
        written += std::vfprintf(stderr, fmt, args);
    }
    // Tests the format, not the formatted text; the zero test covers null and empty formats and
    // keeps fmtLen - 1 from wrapping.
    if (fmtLen == 0 || fmt[fmtLen - 1] != '\n') {
        written = std::fputc('\n', stderr) == EOF ? -1 : written + 1;
    }
    funlockfile(stderr);
    return written;
}

extern "C" __attribute__((visibility("default"), format(printf, 3, 4))) int
__android_log_print(int prio, const char *tag, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int written = __android_log_vprint(prio, tag, fmt, args);
    va_end(args);
    return written;
}
