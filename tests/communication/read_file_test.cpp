// The companion ReadFile: whole regular files only, NUL behind the data;
// nothing else opened; paths in /dev/communication confined as the client
// confines them (its inner form, below a temporary directory).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmdlink/read_file.h"
#include "read_file/read_file_internal.h"
#include "support/io.h"
#include "support/temp_files.h"

using cmdlink::communication::ResultDirectory;
using cmdlink::read_file::kLargestFile;
using cmdlink::read_file::ReadFileBelow;
using namespace cmdlink::test;

namespace {

// A fresh directory each, and no descriptor left open.
class ReadFileTest : public TempDirectoryTest {
protected:
    // The directory is made before descriptors are counted, and TearDown counts again before the
    // directory goes, so both counts are taken in the same state.
    void SetUp() override
    {
        TempDirectoryTest::SetUp();
        fdsBefore_ = OpenDescriptors();
    }
    void TearDown() override
    {
        EXPECT_EQ(OpenDescriptors(), fdsBefore_) << "descriptor leaked";
        TempDirectoryTest::TearDown();
    }

private:
    size_t fdsBefore_ = 0;
};

// Each byte depends on its position, so a lost, repeated or shifted block shows up. Byte 1 is 13,
// and byte 256 is 3328 + 1, cut to 1, so the second block of 256 starts differently from the
// first. The pattern repeats after 65536 bytes.
std::string PositionBytes(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 13 + i / 256);
    }
    return bytes;
}

TEST_F(ReadFileTest, ReadsWholeRegularFiles)
{
    // The explicit length 3 keeps the NUL inside the text, and the last entry is 3 MiB.
    const std::string contents[] = {"", "x", "hello\n", std::string("a\0b", 3), PositionBytes(3 << 20)};
    for (const std::string &content : contents) {
        SCOPED_TRACE(content.size());
        WriteFile(PathOf("f"), content);
        // A non-zero start value proves that the length is stored even for the empty file, where
        // it must become 0.
        uint32_t length = 0xDEAD;
        char *data = ReadFile(PathOf("f").c_str(), &length);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(length, content.size());
        EXPECT_EQ(std::string(data, length), content);
        // The NUL lies behind the counted bytes, so the length excludes it. The caller owns the
        // block and releases it with free.
        EXPECT_EQ(data[length], '\0');
        std::free(data);
    }
}

TEST_F(ReadFileTest, RefusesWhatIsNotAWholeRegularFile)
{
    struct Case {
        int line;
        const char *name;
        std::function<void(const std::string &path)> make;
        int error;
    } const cases[] = {
        {__LINE__, "missing", [](const std::string &) {}, ENOENT},
        {__LINE__, "dir", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, EINVAL},
        // would block a plain open until a writer came
        {__LINE__, "fifo", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, EINVAL},
        {__LINE__, "link",
         [](const std::string &p) {
             WriteFile(p + ".target", "data");
             ASSERT_EQ(symlink((p + ".target").c_str(), p.c_str()), 0);
         },
         ELOOP},
        // sparse, so cheap: a byte more than any caller's buffer can take
        // with one to spare, and one more than the length can say
        {__LINE__, "huge",
         [](const std::string &p) {
             const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kLargestFile + 1)), 0);
             close(fd);
         },
         EFBIG},
        {__LINE__, "4gib",
         [](const std::string &p) {
             const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(ftruncate(fd, 0x100000000LL), 0);
             close(fd);
         },
         EFBIG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const std::string path = PathOf(c.name);
        c.make(path);
        uint32_t length = 0xDEAD;
        errno = 0;
        EXPECT_EQ(ReadFile(path.c_str(), &length), nullptr);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(length, 0xDEADu);
    }
    uint32_t length = 0;
    EXPECT_EQ(ReadFile("/dev/null", &length), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ReadFile(nullptr, &length), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ReadFile(PathOf("x").c_str(), nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

// A FIFO or a device at the path is refused without being opened: a
// plain open would wait for a writer, or start a device.
TEST_F(ReadFileTest, OpensNothingButARegularFile)
{
    const std::string fifo = PathOf("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(events, 0);
    ASSERT_GE(inotify_add_watch(events, fifo.c_str(), IN_OPEN), 0);
    uint32_t length = 0;
    EXPECT_EQ(ReadFile(fifo.c_str(), &length), nullptr);
    EXPECT_EQ(errno, EINVAL);
    char event[256];
    EXPECT_LT(read(events, event, sizeof event), 0) << "the FIFO was opened";
    close(events);
}

// Paths in the result-file directory, here a temporary one: read only
// when they lead, without a link or "..", to a regular file with one link.
TEST_F(ReadFileTest, ResultFilesAreConfined)
{
    const std::string results = PathOf("communication");
    ASSERT_EQ(mkdir(results.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((results + "/sub").c_str(), 0700), 0);
    WriteFile(results + "/r", "result");
    WriteFile(results + "/sub/r", "deeper");
    WriteFile(PathOf("outside"), "outside");
    ASSERT_EQ(symlink(PathOf("outside").c_str(), (results + "/link").c_str()), 0);
    ASSERT_EQ(symlink(Directory().c_str(), (results + "/up").c_str()), 0);
    ASSERT_EQ(link((results + "/r").c_str(), (results + "/second").c_str()), 0);
    ASSERT_EQ(mkfifo((results + "/fifo").c_str(), 0600), 0);
    const int directory = open(results.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    const struct {
        int line;
        const char *path;
        const char *data; // null: refused with error (0: any; the ways through differ)
        int error;
    } cases[] = {
        {__LINE__, "/dev/communication/sub/r", "deeper", 0},
        {__LINE__, "/dev/communication/./sub//r", "deeper", 0},
        {__LINE__, "/dev/communication/link", nullptr, ELOOP},
        {__LINE__, "/dev/communication/up/outside", nullptr, 0},
        {__LINE__, "/dev/communication/r", nullptr, EINVAL}, // two names
        {__LINE__, "/dev/communication/fifo", nullptr, EINVAL},
        {__LINE__, "/dev/communication/sub/../r", nullptr, EXDEV},
        {__LINE__, "/dev/communication/missing", nullptr, ENOENT},
        {__LINE__, "/dev/communication", nullptr, EISDIR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        uint32_t length = 0xDEAD;
        errno = 0;
        char *data = ReadFileBelow(c.path, &length, ResultDirectory::Of(directory));
        if (c.data == nullptr) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(errno, c.error != 0 ? c.error : errno);
            EXPECT_NE(errno, 0);
            EXPECT_EQ(length, 0xDEADu);
        } else {
            ASSERT_NE(data, nullptr) << std::strerror(errno);
            EXPECT_EQ(std::string(data, length), c.data);
        }
        std::free(data);
    }
    close(directory);
}

} // namespace
