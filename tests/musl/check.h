/*
 * What the musl leg's C test programs share: failures reported on stdout
 * (stderr is where the library logs, which the tests capture) with the
 * line of the table row, byte areas compared and shown as C escapes, the
 * capture of stderr, and the choice of a row's expectation by C library.
 */
#ifndef CMDLINK_TESTS_MUSL_CHECK_H
#define CMDLINK_TESTS_MUSL_CHECK_H

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* A row's expectation where the C library decides it: musl's, or glibc's
 * where the program is built against glibc. */
#if defined(__GLIBC__)
#define BY_LIBC(musl, glibc) glibc
#else
#define BY_LIBC(musl, glibc) musl
#endif

static int gChecks;
static int gFailures;

__attribute__((format(printf, 2, 3))) static inline void Fail(int line, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    printf("line %d: FAIL: ", line);
    vprintf(fmt, args);
    printf("\n");
    va_end(args);
    ++gFailures;
}

/* True, and counted, when cond holds; else the failure is reported. */
#define CHECK(line, cond, ...) (++gChecks, (cond) ? 1 : (Fail(line, __VA_ARGS__), 0))

/* The bytes as a C string literal's escapes, in one of two static buffers
 * that take turns, so that one message can show two areas; cut with "..."
 * where they do not fit. */
static inline const char *Escaped(const void *bytes, size_t n)
{
    enum {
        kRoom = 4 * 4096 + 8
    };
    static char texts[2][kRoom];
    static int turn;
    char *text = texts[turn];
    turn ^= 1;
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        if (at + 8 >= kRoom) {
            memcpy(text + at, "...", 3);
            at += 3;
            break;
        }
        const unsigned char c = ((const unsigned char *)bytes)[i];
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
            text[at++] = (char)c;
        } else {
            at += (size_t)snprintf(text + at, 8, "\\x%02x", c);
        }
    }
    text[at] = '\0';
    return text;
}

static inline int SameBytes(int line, const char *what, const void *want, const void *got, size_t n)
{
    ++gChecks;
    for (size_t i = 0; i < n; ++i) {
        if (((const unsigned char *)want)[i] != ((const unsigned char *)got)[i]) {
            Fail(line, "%s: byte %zu of %zu differs\n  expected \"%s\"\n  got      \"%s\"", what, i, n,
                 Escaped(want, n), Escaped(got, n));
            return 0;
        }
    }
    return 1;
}

/* The exit status of a test program, after a summary line. */
static inline int CheckStatus(const char *program)
{
    if (gFailures > 0) {
        printf("%s: %d of %d checks failed\n", program, gFailures, gChecks);
        return 1;
    }
    printf("%s: %d checks passed\n", program, gChecks);
    return 0;
}

/* stderr into a file of its own until EndCapture, which hands back what was
 * written there (NUL-terminated; the caller frees it). The file appends,
 * so that processes forked meanwhile add their lines too. */
struct Capture {
    int saved;
    FILE *file;
};

static inline struct Capture BeginCapture(void)
{
    struct Capture capture = {dup(STDERR_FILENO), tmpfile()};
    if (capture.saved < 0 || capture.file == NULL) {
        perror("capturing stderr");
        exit(2);
    }
    fcntl(fileno(capture.file), F_SETFL, O_APPEND);
    dup2(fileno(capture.file), STDERR_FILENO);
    return capture;
}

static inline char *EndCapture(struct Capture capture)
{
    dup2(capture.saved, STDERR_FILENO);
    close(capture.saved);
    const int fd = fileno(capture.file);
    const off_t size = lseek(fd, 0, SEEK_END);
    char *text = size >= 0 ? malloc((size_t)size + 1) : NULL;
    if (text == NULL || pread(fd, text, (size_t)size, 0) != size) {
        perror("reading the captured stderr");
        exit(2);
    }
    fclose(capture.file);
    text[size] = '\0';
    return text;
}

#endif
