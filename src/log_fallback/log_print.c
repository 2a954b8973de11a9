/*
 * Stand-in for liblog where the build finds none: __android_log_print and
 * __android_log_vprint write "<priority letter>/<tag>: <message>" lines to
 * stderr. Plain C, so its shared library needs nothing but the C library.
 *
 * The message is cut where the device cuts it: liblog formats it into
 * 1,024 bytes, so it keeps at most kMessageMax characters. Each line is
 * then made in a buffer of its own and goes out in one write(2), which
 * pipes (a line is below PIPE_BUF) and files take whole: lines of threads
 * and processes that share stderr never interleave. A line is at most
 * kLineMax bytes, liblog's payload limit, which only a tag of thousands
 * of characters reaches; a longer one is cut and still ends in its
 * newline.
 */
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <unistd.h>

#define CMDLINK_LOG_API __attribute__((visibility("default")))

enum {
    kMessageMax = 1023, /* liblog's LOG_BUF_SIZE of 1,024, less the terminator */
    kLineMax = 4068
};

/* Appends the formatted text to line[*length..]; the line has kLineMax + 1
 * bytes, room for vsnprintf's terminator past the longest line. */
__attribute__((format(printf, 3, 0))) static void Append(char *line, size_t *length, const char *fmt,
                                                         va_list args)
{
    const size_t room = kLineMax + 1 - *length;
    const int n = vsnprintf(line + *length, room, fmt, args);
    if (n > 0) {
        *length += (size_t)n < room ? (size_t)n : room - 1;
    }
}

__attribute__((format(printf, 3, 4))) static void AppendF(char *line, size_t *length, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    Append(line, length, fmt, args);
    va_end(args);
}

CMDLINK_LOG_API __attribute__((format(printf, 3, 0))) int __android_log_vprint(int prio, const char *tag,
                                                                               const char *fmt, va_list args)
{
    static const char kLetters[] = "??VDIWEFS";
    const char letter = kLetters[prio >= 0 && prio < 9 ? prio : 0];
    char message[kMessageMax + 1];
    message[0] = '\0';
    if (fmt != NULL) {
        (void)vsnprintf(message, sizeof message, fmt, args); /* a longer message is cut */
    }
    char line[kLineMax + 1];
    size_t length = 0;
    AppendF(line, &length, "%c/%s: %s", letter, tag != NULL ? tag : "", message);
    /* A message's own newline ends the line; a cut line ends in one too. */
    if (length == kLineMax) {
        line[length - 1] = '\n';
    } else if (length == 0 || line[length - 1] != '\n') {
        line[length++] = '\n';
    }
    /* Only a device that takes less than asked (a terminal) gets the rest
     * in a second write. */
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(STDERR_FILENO, line + done, length - done);
        if (n > 0) {
            done += (size_t)n;
        } else if (n == 0 || errno != EINTR) {
            return -1;
        }
    }
    return (int)done;
}

CMDLINK_LOG_API __attribute__((format(printf, 3, 4))) int __android_log_print(int prio, const char *tag,
                                                                              const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int written = __android_log_vprint(prio, tag, fmt, args);
    va_end(args);
    return written;
}
