// Repeating interrupted calls, reading whole records, closing on an error
// path and the text of an errno value, on scripted calls: each step of a
// script is what one call returns and the errno it leaves.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "posix/system_calls.h"

using cmdlink::posix::CloseKeepingErrno;
using cmdlink::posix::ErrnoText;
using cmdlink::posix::ReadWhole;
using cmdlink::posix::RetryOnInterrupt;

namespace {

struct Step {
    ssize_t result;
    int error = 0;
    std::string data = {}; // what a read step delivers
};

// Plays the steps in order, one a call; counts the calls.
class Script {
public:
    explicit Script(std::vector<Step> steps) : steps_(std::move(steps)) {}

    ssize_t Call()
    {
        const Step &step = steps_.at(calls_++);
        errno = step.error;
        return step.result;
    }
    ssize_t Read(char *at, size_t most)
    {
        const Step &step = steps_.at(calls_);
        EXPECT_LE(step.data.size(), most) << "step " << calls_;
        step.data.copy(at, most);
        return Call();
    }
    size_t Calls() const { return calls_; }

private:
    std::vector<Step> steps_;
    size_t calls_ = 0;
};

TEST(RetryOnInterrupt, RepeatsOnlyWhileInterrupted)
{
    struct Case {
        int line;
        std::vector<Step> steps;
        ssize_t result;
        int error;
    } const cases[] = {
        {__LINE__, {{7}}, 7, 0},
        {__LINE__, {{0}}, 0, 0},
        {__LINE__, {{-1, EINTR}, {-1, EINTR}, {3}}, 3, 0},
        {__LINE__, {{-1, EINTR}, {-1, EAGAIN}}, -1, EAGAIN},
        {__LINE__, {{-1, EBADF}}, -1, EBADF},
        // A success is a success whatever errno an earlier step left.
        {__LINE__, {{-1, EINTR}, {5, EINTR}}, 5, EINTR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Script script(c.steps);
        EXPECT_EQ(RetryOnInterrupt([&] { return script.Call(); }), c.result);
        EXPECT_EQ(script.Calls(), c.steps.size());
        if (c.result < 0) {
            EXPECT_EQ(errno, c.error);
        }
    }
    // The call's own type comes back: int for open, long for syscall.
    static_assert(std::is_same_v<decltype(RetryOnInterrupt([] { return 1; })), int>);
    static_assert(std::is_same_v<decltype(RetryOnInterrupt([] { return 1L; })), long>);
}

TEST(ReadWhole, GathersPartsUntilTheSizeOrTheEnd)
{
    struct Case {
        int line;
        size_t size;
        std::vector<Step> steps;
        ssize_t result;
        std::string data;
    } const cases[] = {
        {__LINE__, 6, {{6, 0, "abcdef"}}, 6, "abcdef"},
        {__LINE__, 6, {{2, 0, "ab"}, {-1, EINTR}, {1, 0, "c"}, {3, 0, "def"}}, 6, "abcdef"},
        {__LINE__, 6, {{2, 0, "ab"}, {0}}, 2, "ab"},
        {__LINE__, 6, {{0}}, 0, ""},
        {__LINE__, 6, {{2, 0, "ab"}, {-1, ECONNRESET}}, -1, "ab"},
        {__LINE__, 0, {}, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Script script(c.steps);
        std::string buffer(c.size, '\0');
        EXPECT_EQ(
            ReadWhole(buffer.data(), c.size, [&](char *at, size_t most) { return script.Read(at, most); }),
            c.result);
        EXPECT_EQ(script.Calls(), c.steps.size());
        EXPECT_EQ(buffer.substr(0, c.data.size()), c.data);
        if (c.result < 0) {
            EXPECT_EQ(errno, ECONNRESET);
        }
    }
}

TEST(CloseKeepingErrno, ClosesAndLeavesErrno)
{
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    errno = ENOSPC;
    CloseKeepingErrno(fd);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_NE(fcntl(fd, F_GETFD), 0) << "still open";
    // A failed close does not show either.
    errno = ENOSPC;
    CloseKeepingErrno(fd);
    EXPECT_EQ(errno, ENOSPC);
}

TEST(ErrnoText, IsStrerrorsText)
{
    for (const int error : {EINVAL, ENOENT, ECONNRESET, 0, 12345}) {
        SCOPED_TRACE(error);
        const std::string expected = std::strerror(error);
        ErrnoText text;
        EXPECT_EQ(text.Of(error), expected);
    }
}

} // namespace
