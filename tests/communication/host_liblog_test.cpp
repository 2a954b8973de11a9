// Debian's liblog (android-liblog), which the library logs through on a
// Debian host, as the README describes it for a program of one's own: it
// writes "TAG P MM-DD hh:mm:ss PID TID message" lines to stderr, from the
// info priority up; it reads neither ANDROID_LOG_TAGS nor anything else of
// the environment; __android_log_set_minimum_priority and a logger of the
// program's own filter the lines. Each case runs in a child, as liblog's
// settings are the process's.
#include <gtest/gtest.h>

#include <android/log.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdlink/communication.h"
#include "support/io.h"
#include "support/temp_files.h"

namespace {

using cmdlink::test::ReadWholeFile;
using cmdlink::test::TempFile;

// Drops the lines of COMMUNICATION_COMMON, passes the rest on as liblog
// would.
void WithoutCommon(const __android_logger_data *data, const char *message)
{
    if (std::strcmp(data->tag, "COMMUNICATION_COMMON") != 0) {
        __android_log_stderr_logger(data, message);
    }
}

// A line of each tag: the record dump (COMMUNICATION_COMMON, error) and a
// receive from a peer that has gone (COMMUNICATION_CLIENT, error).
void LogBothTags()
{
    CommunicationMessage record{};
    PrintCommunicationMessage("the record", &record);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
        close(pair[1]);
        char buf[16];
        CommunicationRecvReturn(pair[0], buf, sizeof buf);
        close(pair[0]);
    }
}

// The stderr of a child that sets ANDROID_LOG_TAGS to tags (unless null)
// and calls setup before it logs.
std::string StderrOf(const char *tags, void (*setup)())
{
    TempFile err;
    const pid_t child = fork();
    if (child == 0) {
        if (tags != nullptr) {
            setenv("ANDROID_LOG_TAGS", tags, 1);
        }
        const int fd = open(err.Path().c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) {
            _exit(1);
        }
        setup();
        LogBothTags();
        std::fflush(stderr);
        _exit(0);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return ReadWholeFile(err.Path());
}

bool HasTag(const std::string &log, const char *tag)
{
    const std::string start = std::string(tag) + " E ";
    return log.rfind(start, 0) == 0 || log.find("\n" + start) != std::string::npos;
}

TEST(DebianLiblog, FiltersByItsCallsNotByTheEnvironment)
{
    const std::string plain = StderrOf(nullptr, [] {});
    EXPECT_TRUE(HasTag(plain, "COMMUNICATION_COMMON")) << plain;
    EXPECT_TRUE(HasTag(plain, "COMMUNICATION_CLIENT")) << plain;
    // Read by the in-tree stand-in and by Android's own tools, not here.
    const std::string tagged = StderrOf("*:S", [] {});
    EXPECT_EQ(std::count(tagged.begin(), tagged.end(), '\n'), std::count(plain.begin(), plain.end(), '\n'));
    EXPECT_TRUE(HasTag(tagged, "COMMUNICATION_CLIENT")) << tagged;

    EXPECT_EQ(StderrOf(nullptr, [] { __android_log_set_minimum_priority(ANDROID_LOG_FATAL); }), "");
    const std::string client = StderrOf(nullptr, [] { __android_log_set_logger(WithoutCommon); });
    EXPECT_FALSE(HasTag(client, "COMMUNICATION_COMMON")) << client;
    EXPECT_TRUE(HasTag(client, "COMMUNICATION_CLIENT")) << client;
}

} // namespace
