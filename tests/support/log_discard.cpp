// The discarding sink: each line is formatted, so every argument is read
// as a real log would read it, into liblog's 1,024 bytes, and dropped.
#include <cstdarg>
#include <cstdio>

extern "C" __attribute__((visibility("default"))) int __android_log_print(int, const char *, const char *fmt,
                                                                          ...)
{
    char line[1024];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    return n;
}
