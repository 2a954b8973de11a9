/*
 * Stand-in for liblog where the build finds none: __android_log_print and
 * __android_log_vprint write "<priority letter>/<tag>: <message>" lines to
 * stderr. Plain C, so its shared library needs nothing but the C library.
 *
 * ANDROID_LOG_TAGS filters the lines by tag and priority as logcat's
 * filter expressions do on a device: "TAG:P ... *:P", separated by blanks
 * or commas, P one of V D I W E F S (either case; S silences), a TAG alone
 * meaning TAG:V. A message is written when its priority is at least the
 * one given for its tag (the last item for that tag counts), else at
 * least the one of "*", else always. Read anew for each message, so that
 * the stand-in keeps no state; an item it cannot read is passed over.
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
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define CMDLINK_LOG_API __attribute__((visibility("default")))

enum {
    kMessageMax = 1023, /* liblog's LOG_BUF_SIZE of 1,024, less the terminator */
    kLineMax = 4068
};

enum {
    kVerbose = 2, /* ANDROID_LOG_VERBOSE */
    kSilent = 8,  /* ANDROID_LOG_SILENT */
    kNoFilter = 0 /* no item for the tag or for "*" */
};

/* The priority a filter letter stands for, or kNoFilter. */
static int LetterPriority(char letter)
{
    static const char kLetters[] = "VDIWEFS";
    for (int i = 0; kLetters[i] != '\0'; ++i) {
        if (letter == kLetters[i] || letter == kLetters[i] - 'A' + 'a') {
            return kVerbose + i;
        }
    }
    return kNoFilter;
}

static int IsSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == ',';
}

/* The least priority that filter lets through for tag ("" for none), or
 * kNoFilter when it says nothing about it. */
static int LeastPriority(const char *filter, const char *tag)
{
    const size_t tagLength = strlen(tag);
    int forTag = kNoFilter;
    int forAll = kNoFilter;
    const char *item = filter;
    while (*item != '\0') {
        if (IsSeparator(*item)) {
            ++item;
            continue;
        }
        size_t length = 0;
        while (item[length] != '\0' && !IsSeparator(item[length])) {
            ++length;
        }
        /* The tag ends at the last ':', so that a tag may hold one. */
        size_t nameLength = length;
        while (nameLength > 0 && item[nameLength - 1] != ':') {
            --nameLength;
        }
        int priority = kVerbose;
        if (nameLength == 0) {
            nameLength = length; /* "TAG" alone */
        } else {
            priority = length - nameLength == 1 ? LetterPriority(item[nameLength]) : kNoFilter;
            --nameLength;
        }
        if (priority != kNoFilter) {
            if (nameLength == 1 && item[0] == '*') {
                forAll = priority;
            } else if (nameLength == tagLength && nameLength > 0 && strncmp(item, tag, tagLength) == 0) {
                forTag = priority;
            }
        }
        item += length;
    }
    return forTag != kNoFilter ? forTag : forAll;
}

/* Whether ANDROID_LOG_TAGS lets a message of prio and tag through. */
static int IsLoggable(int prio, const char *tag)
{
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): read only, as liblog reads its settings */
    const char *filter = getenv("ANDROID_LOG_TAGS");
    if (filter == NULL) {
        return 1;
    }
    const int least = LeastPriority(filter, tag != NULL ? tag : "");
    return least == kNoFilter || (least != kSilent && prio >= least);
}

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
    if (!IsLoggable(prio, tag)) {
        return -EPERM; /* as liblog answers a message its filter drops */
    }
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
