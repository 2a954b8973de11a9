/*
 * Command exchanges through the library against cmdlink-server, with data
 * in the record and in result files, on both servers, with the library's log lines from the stand-in
 * liblog. The emulator may be a build for another C library: the two meet
 * only over the socket and the result files. Runs inside scripts/devns:
 *
 *   musl_exchange_test SERVER RULES   (RULES: tests/musl/rules.json)
 */
#define _GNU_SOURCE /* memmem, environ */
#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "check.h"
#include "cmdlink/communication.h"

static const char kAtSocket[] = "/dev/socket/AT_COMMUNICATION_SERVER";
static const char kDciSocket[] = "/dev/socket/DCI_COMMUNICATION_SERVER";
static const char kResultDirectory[] = "/dev/communication";
static const char kAllOk[] = "E/COMMUNICATION_CLIENT: IsRecvLenOk: all is ok, good luck!\n";

enum {
    kBufferSize = 64,
    kGuard = 16,
};
static const char kUntouched = '~';

static int IsSocket(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

/* Starts the emulator and waits, for at most ten seconds, until it listens
 * on both sockets; 0 when it does not. */
static pid_t StartEmulator(const char *server, const char *rules)
{
    char *const argv[] = {(char *)server, (char *)"--rules", (char *)rules, (char *)"--quiet", NULL};
    pid_t pid = 0;
    if (posix_spawn(&pid, server, NULL, NULL, argv, environ) != 0) {
        return 0;
    }
    for (int i = 0; i < 1000; ++i) {
        if (IsSocket(kAtSocket) && IsSocket(kDciSocket)) {
            return pid;
        }
        const struct timespec pause = {0, 10000000}; /* 10 ms */
        nanosleep(&pause, NULL);
    }
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
    return 0;
}

static size_t ResultFiles(void)
{
    DIR *directory = opendir(kResultDirectory);
    size_t count = 0;
    if (directory != NULL) {
        for (struct dirent *entry; (entry = readdir(directory)) != NULL;) {
            count += strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0;
        }
        closedir(directory);
    }
    return count;
}

/* One exchange as a program makes it: connect, send, receive, disconnect. */
static int Exchange(int dci, const char *command, char *buf, int len)
{
    CommunicationMessage record;
    memset(&record, 0, sizeof record);
    snprintf(record.target, sizeof record.target, "modem");
    snprintf(record.command, sizeof record.command, "%s", command);
    const int sock = dci ? ConnectDciServer() : CommunicationConnectServer();
    if (sock < 0) {
        return -2;
    }
    int rc = -3;
    if (CommunicationSendCmd(sock, &record) == (int)sizeof record) {
        rc = CommunicationRecvReturn(sock, buf, len);
    }
    CommunicationDisconnectServer(sock);
    return rc;
}

static int EndsWith(const char *text, const char *end)
{
    const size_t n = strlen(text);
    const size_t m = strlen(end);
    return n >= m && strcmp(text + n - m, end) == 0;
}

/* With no server: connect fails, and the log says why in musl's words. */
static void NoServer(void)
{
    const struct Capture capture = BeginCapture();
    const int at = CommunicationConnectServer();
    const int dci = ConnectDciServer();
    char *log = EndCapture(capture);
    CHECK(__LINE__, at == -1 && dci == -1, "connected without a server: %d, %d", at, dci);
    const char kWant[] =
        "E/COMMUNICATION_CLIENT: CommunicationConnectServer: connect the server socket fail, "
        "the err is No such file or directory\n"
        "E/COMMUNICATION_CLIENT: ConnectDciServer: connect the server socket fail, "
        "the err is No such file or directory\n";
    CHECK(__LINE__, strcmp(log, kWant) == 0, "log \"%s\"", Escaped(log, strlen(log)));
    free(log);
}

static void Rows(void)
{
    /* Columns: the server, the command, the length handed to the library,
     * the result, the caller's buffer afterwards up to the first byte left
     * alone, the last line the exchange logs. */
    static const struct {
        int line;
        int dci;
        const char *command;
        int len;
        int result;
        const char *bytes;
        const char *last;
    } kRows[] = {
        {__LINE__, 0, "AT+CSQ", kBufferSize, 0, "+CSQ: 23,99\r\n\r\nOK\r\n", kAllOk},
        {__LINE__, 0, "ATI", kBufferSize, 0, "Model: CL-100\r\nRevision: 1.0.0\r\n\r\nOK\r\n", kAllOk},
        {__LINE__, 1, "ECHO dci", kBufferSize, 0, "ECHO dci", kAllOk},
        {__LINE__, 1, "FILE dci", kBufferSize, 0, "FILE dci", kAllOk},
        {__LINE__, 0, "AT+CPIN=0000", kBufferSize, -1, "+CME ERROR: 16\r\n",
         "E/COMMUNICATION_CLIENT: CheckCommuStatus: the command execute fail\n"},
        /* The record's data are cut to the buffer, and then fall short. */
        {__LINE__, 0, "AT+CSQ", 4, -1, "+CSQ",
         "E/COMMUNICATION_CLIENT: IsRecvLenOk: recvLen = 4 is not equal dataLen = 19\n"},
        /* A result file must leave a byte free; it is deleted all the same. */
        {__LINE__, 0, "FILE 12345678", 13, -1, "",
         "E/COMMUNICATION_CLIENT: IsRecvLenOk: recvLen = -1 is not equal dataLen = 13\n"},
        {__LINE__, 0, "CUT", kBufferSize, -1, "",
         "E/COMMUNICATION_CLIENT: CommunicationRecvReturn: client receive the cmd fail, "
         "the record ends after 100 of 18744 bytes\n"},
    };
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        char buf[kBufferSize + kGuard];
        char want[kBufferSize + kGuard];
        memset(buf, kUntouched, sizeof buf);
        memset(want, kUntouched, sizeof want);
        memcpy(want, kRows[i].bytes, strlen(kRows[i].bytes));
        const struct Capture capture = BeginCapture();
        const int got = Exchange(kRows[i].dci, kRows[i].command, buf, kRows[i].len);
        char *log = EndCapture(capture);
        CHECK(kRows[i].line, got == kRows[i].result, "%s: result %d, expected %d", kRows[i].command, got,
              kRows[i].result);
        SameBytes(kRows[i].line, kRows[i].command, want, buf, sizeof buf);
        CHECK(kRows[i].line, EndsWith(log, kRows[i].last), "%s: the log ends otherwise: \"%s\"",
              kRows[i].command, Escaped(log, strlen(log)));
        CHECK(kRows[i].line, ResultFiles() == 0, "%s: a result file is left behind", kRows[i].command);
        free(log);
    }
}

enum {
    kProcesses = 3,
    kThreads = 4,
    kCommands = 20,
};

/* Commands differ in server, way of delivery, length and text, so an answer that went
 * to the wrong client cannot pass for the right one. */
static void LoadCommand(char *command, size_t size, int process, int thread, int i)
{
    const int n =
        snprintf(command, size, "%s p%d t%d i%d ", i % 2 == 0 ? "ECHO" : "FILE", process, thread, i);
    const size_t fill = (size_t)((i * 37 + thread * 11) % 600);
    memset(command + n, 'a' + (i + thread) % 26, fill);
    command[(size_t)n + fill] = '\0';
}

struct Client {
    int process;
    int thread;
    int failures;
};

static void *RunClient(void *arg)
{
    struct Client *client = arg;
    for (int i = 0; i < kCommands; ++i) {
        char command[1024];
        char answer[1024];
        LoadCommand(command, sizeof command, client->process, client->thread, i);
        memset(answer, 0, sizeof answer);
        const int rc = Exchange((client->thread + i) % 2, command, answer, (int)sizeof answer - 1);
        client->failures += rc != 0 || strcmp(answer, command) != 0;
    }
    return NULL;
}

/* This process's client threads; the number of failed exchanges. */
static int RunClients(int process)
{
    pthread_t threads[kThreads];
    int started[kThreads];
    struct Client clients[kThreads];
    int failures = 0;
    for (int t = 0; t < kThreads; ++t) {
        clients[t] = (struct Client){process, t, 0};
        started[t] = pthread_create(&threads[t], NULL, RunClient, &clients[t]) == 0;
        if (!started[t]) {
            clients[t].failures = kCommands;
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        if (started[t]) {
            pthread_join(threads[t], NULL);
        }
        failures += clients[t].failures;
    }
    return failures;
}

/* Client threads in several processes at once, all logging to one stderr:
 * every answer is its own, one whole success line per exchange, nothing
 * left behind. */
static void ManyClients(void)
{
    fflush(stdout);
    const struct Capture capture = BeginCapture();
    pid_t children[kProcesses - 1];
    for (int p = 1; p < kProcesses; ++p) {
        children[p - 1] = fork(); /* before any thread of this process exists */
        if (children[p - 1] == 0) {
            _exit(RunClients(p) == 0 ? 0 : 1);
        }
    }
    const int failures = RunClients(0);
    for (int p = 1; p < kProcesses; ++p) {
        int status = -1;
        waitpid(children[p - 1], &status, 0);
        CHECK(__LINE__, WIFEXITED(status) && WEXITSTATUS(status) == 0, "client process %d failed", p);
    }
    char *log = EndCapture(capture);
    CHECK(__LINE__, failures == 0, "%d of this process's exchanges failed", failures);

    int successes = 0;
    int others = 0;
    for (char *line = log; *line != '\0';) {
        char *end = strchr(line, '\n');
        end = end != NULL ? end + 1 : line + strlen(line);
        const size_t length = (size_t)(end - line);
        if (length == sizeof kAllOk - 1 && memcmp(line, kAllOk, length) == 0) {
            ++successes;
        } else if (memmem(line, length, "COMMUNICATION_CLIENT", 20) != NULL && others++ == 0) {
            Fail(__LINE__, "another client line: \"%s\"", Escaped(line, length));
        }
        line = end;
    }
    CHECK(__LINE__, successes == kProcesses * kThreads * kCommands, "%d success lines for %d exchanges",
          successes, kProcesses * kThreads * kCommands);
    CHECK(__LINE__, others == 0, "%d other client lines", others);
    CHECK(__LINE__, ResultFiles() == 0, "result files are left behind");
    free(log);
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s SERVER RULES\n", argv[0]);
        return 2;
    }
    NoServer();
    const pid_t server = StartEmulator(argv[1], argv[2]);
    if (!CHECK(__LINE__, server > 0, "%s does not listen on both sockets", argv[1])) {
        return CheckStatus("musl_exchange_test");
    }
    Rows();
    ManyClients();
    int status = -1;
    kill(server, SIGTERM);
    waitpid(server, &status, 0);
    CHECK(__LINE__, WIFEXITED(status) && WEXITSTATUS(status) == 0, "the emulator did not stop cleanly");
    return CheckStatus("musl_exchange_test");
}
