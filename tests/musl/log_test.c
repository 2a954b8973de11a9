/*
 * The stand-in liblog (src/log_fallback), which a musl build logs through:
 * the line it makes of each message, its filter by ANDROID_LOG_TAGS, and
 * whole lines from processes that log at once on one stderr.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check.h"

/* liblog's declaration; the stand-in keeps it. */
int __android_log_print(int prio, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

enum {
    kMessageMax = 1023, /* what liblog's 1,024-byte buffer keeps of a message */
    kLineMax = 4068,    /* liblog's payload limit, which bounds a line */
};

/* Checks the one line that call wrote to stderr, and the count it returned. */
#define EXPECT_LINE(want, call)                                                                 \
    do {                                                                                        \
        const struct Capture capture_ = BeginCapture();                                         \
        const int written_ = (call);                                                            \
        char *got_ = EndCapture(capture_);                                                      \
        const size_t length_ = strlen(want);                                                    \
        if (CHECK(__LINE__, strlen(got_) == length_, "line of %zu bytes, expected %zu: \"%s\"", \
                  strlen(got_), length_, Escaped(got_, strlen(got_)))) {                        \
            SameBytes(__LINE__, #call, want, got_, length_);                                    \
        }                                                                                       \
        CHECK(__LINE__, written_ == (int)length_, "returned %d, wrote %zu", written_, length_); \
        free(got_);                                                                             \
    } while (0)

static void Lines(void)
{
    EXPECT_LINE("D/TAG: hello\n", __android_log_print(3, "TAG", "hello"));
    EXPECT_LINE("E/TAG: two\nlines\n", __android_log_print(6, "TAG", "%s", "two\nlines\n"));
    EXPECT_LINE("I/T: 42|abc|  2.5\n", __android_log_print(4, "T", "%d|%.3s|%5.1f", 42, "abcdef", 2.5));
    EXPECT_LINE("I/: no tag\n", __android_log_print(4, NULL, "no tag"));
    EXPECT_LINE("W/TAG: \n", __android_log_print(5, "TAG", "%s", ""));
    /* The priorities by letter; anything else is '?'. */
    EXPECT_LINE("?/T: 0\n", __android_log_print(0, "T", "0"));
    EXPECT_LINE("?/T: 1\n", __android_log_print(1, "T", "1"));
    EXPECT_LINE("V/T: 2\n", __android_log_print(2, "T", "2"));
    EXPECT_LINE("F/T: 7\n", __android_log_print(7, "T", "7"));
    EXPECT_LINE("S/T: 8\n", __android_log_print(8, "T", "8"));
    EXPECT_LINE("?/T: 9\n", __android_log_print(9, "T", "9"));
    EXPECT_LINE("?/T: -1\n", __android_log_print(-1, "T", "-1"));

    /* Longer than a message may be: cut after kMessageMax characters, as
     * on the device, its own newline with the rest; the line still ends in
     * one. */
    static char text[2 * kLineMax];
    static char want[2 * kLineMax];
    memset(text, 'x', sizeof text - 1);
    snprintf(want, sizeof want, "I/TAG: %.*s\n", kMessageMax, text);
    EXPECT_LINE(want, __android_log_print(4, "TAG", "%s", text));
    EXPECT_LINE(want, __android_log_print(4, "TAG", "%.*s\n", kMessageMax, text));
    EXPECT_LINE(want, __android_log_print(4, "TAG", "%.*s", kMessageMax + 1, text));
    /* The longest message that is not cut, and one that is cut to it. */
    snprintf(want, sizeof want, "I/TAG: %.*s\n", kMessageMax - 1, text);
    EXPECT_LINE(want, __android_log_print(4, "TAG", "%.*s\n", kMessageMax - 1, text));
    /* A tag longer than a line may be: the line is cut, ending in its newline. */
    snprintf(want, sizeof want, "I/%.*s\n", kLineMax - 3, text);
    EXPECT_LINE(want, __android_log_print(4, text, "lost"));
}

/* ANDROID_LOG_TAGS as logcat reads a filter: the last item for the tag,
 * else "*", else everything; a message at or above the priority passes. */
static void Filter(void)
{
    static const struct {
        int line;
        const char *filter; /* NULL: unset */
        int prio;
        const char *tag;
        int shown;
    } kCases[] = {
        {__LINE__, NULL, 2, "COMMUNICATION_CLIENT", 1},
        {__LINE__, "", 2, "COMMUNICATION_CLIENT", 1},
        {__LINE__, "*:s", 6, "COMMUNICATION_CLIENT", 0},
        {__LINE__, "*:S", 7, "COMMUNICATION_COMMON", 0},
        {__LINE__, "*:S", 8, "T", 0}, /* silent is silent */
        {__LINE__, "*:e", 6, "T", 1},
        {__LINE__, "*:E", 5, "T", 0},
        {__LINE__, "*:F", 6, "T", 0},
        {__LINE__, "*:V", 2, "T", 1},
        {__LINE__, "*:d", 2, "T", 0},
        {__LINE__, "*:d", 3, "T", 1},
        {__LINE__, "*:I", 4, "T", 1},
        {__LINE__, "*:W", 4, "T", 0},
        {__LINE__, "*:W", 5, "T", 1},
        /* By tag, exactly and with case; other tags follow "*", or pass. */
        {__LINE__, "COMMUNICATION_COMMON:S *:V", 6, "COMMUNICATION_COMMON", 0},
        {__LINE__, "COMMUNICATION_COMMON:S *:V", 6, "COMMUNICATION_CLIENT", 1},
        {__LINE__, "COMMUNICATION_COMMON:S", 6, "COMMUNICATION_CLIENT", 1},
        {__LINE__, "communication_common:S", 6, "COMMUNICATION_COMMON", 1},
        {__LINE__, "COMMUNICATION:S", 6, "COMMUNICATION_COMMON", 1},
        {__LINE__, "COMMUNICATION_CLIENT:D *:S", 3, "COMMUNICATION_CLIENT", 1},
        {__LINE__, "COMMUNICATION_CLIENT:D *:S", 6, "COMMUNICATION_COMMON", 0},
        {__LINE__, "*:S COMMUNICATION_CLIENT:E", 6, "COMMUNICATION_CLIENT", 1},
        {__LINE__, "*:S COMMUNICATION_CLIENT:E", 3, "COMMUNICATION_CLIENT", 0},
        {__LINE__, "T:V,\tU:S\n", 2, "T", 1}, /* blanks and commas part items */
        {__LINE__, "T:V,\tU:S\n", 2, "U", 0},
        /* The last item for a tag counts; a tag alone is TAG:V. */
        {__LINE__, "T:S T:I", 4, "T", 1},
        {__LINE__, "T:I T:S", 4, "T", 0},
        {__LINE__, "*:S T", 2, "T", 1},
        {__LINE__, "*:S *", 2, "T", 1},
        {__LINE__, "a:b:S", 6, "a:b", 0}, /* the tag ends at the last ':' */
        /* Items it cannot read are passed over. */
        {__LINE__, "*:X", 2, "T", 1},
        {__LINE__, "*:SS T:", 2, "T", 1},
        {__LINE__, ":S *:", 2, "T", 1},
        {__LINE__, "*:S", 6, NULL, 0}, /* no tag: "*" alone speaks for it */
        {__LINE__, "T:S", 6, NULL, 1},
    };
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        if (kCases[i].filter == NULL) {
            unsetenv("ANDROID_LOG_TAGS");
        } else {
            setenv("ANDROID_LOG_TAGS", kCases[i].filter, 1);
        }
        const struct Capture capture = BeginCapture();
        const int written = __android_log_print(kCases[i].prio, kCases[i].tag, "m");
        char *got = EndCapture(capture);
        CHECK(kCases[i].line, (got[0] != '\0') == kCases[i].shown, "wrote \"%s\"", Escaped(got, strlen(got)));
        CHECK(kCases[i].line, kCases[i].shown ? written > 0 : written == -EPERM, "returned %d", written);
        free(got);
    }
    unsetenv("ANDROID_LOG_TAGS");
}

enum {
    kProcesses = 4,
    kLines = 200,
    kText = 1000, /* near the longest message */
};

/* A line of process p: "I/LOAD: ", kText times the letter 'a' + p, a space
 * and the line's index. */
static int IsWhole(const char *line, int *process, int *index)
{
    if (strncmp(line, "I/LOAD: ", 8) != 0) {
        return 0;
    }
    const char letter[2] = {line[8], '\0'};
    *process = letter[0] - 'a';
    return *process >= 0 && *process < kProcesses && strspn(line + 8, letter) == kText &&
           line[8 + kText] == ' ' && sscanf(line + 9 + kText, "%d", index) == 1 &&
           line[strlen(line) - 1] == '\n';
}

/* Several processes log long lines at once into one pipe: every line must
 * arrive whole, and each process's lines in their order. */
static void ConcurrentProcesses(void)
{
    int fds[2];
    if (!CHECK(__LINE__, pipe(fds) == 0, "pipe")) {
        return;
    }
    fflush(stdout);
    pid_t children[kProcesses];
    for (int p = 0; p < kProcesses; ++p) {
        children[p] = fork();
        if (children[p] == 0) {
            close(fds[0]);
            dup2(fds[1], STDERR_FILENO);
            close(fds[1]);
            char text[kText + 1];
            memset(text, 'a' + p, kText);
            text[kText] = '\0';
            for (int i = 0; i < kLines; ++i) {
                __android_log_print(4, "LOAD", "%s %d", text, i);
            }
            _exit(0);
        }
    }
    close(fds[1]);
    FILE *lines = fdopen(fds[0], "r");
    int next[kProcesses] = {0};
    int bad = 0;
    static char line[2 * kText];
    while (fgets(line, sizeof line, lines) != NULL) {
        int p = -1;
        int index = -1;
        const int whole = IsWhole(line, &p, &index) && index == next[p];
        if (!whole && bad++ == 0) {
            Fail(__LINE__, "a line not whole or out of order: \"%s\"", Escaped(line, strlen(line)));
        }
        if (whole) {
            ++next[p];
        }
    }
    fclose(lines);
    for (int p = 0; p < kProcesses; ++p) {
        int status = -1;
        waitpid(children[p], &status, 0);
        CHECK(__LINE__, WIFEXITED(status) && WEXITSTATUS(status) == 0, "logging process %d", p);
        CHECK(__LINE__, next[p] == kLines, "process %d: %d whole lines of %d", p, next[p], kLines);
    }
    CHECK(__LINE__, bad == 0, "%d lines not whole", bad);
}

int main(void)
{
    unsetenv("ANDROID_LOG_TAGS"); /* the lines are tested unfiltered */
    Lines();
    Filter();
    ConcurrentProcesses();
    return CheckStatus("musl_log_test");
}
