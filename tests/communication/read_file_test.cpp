// The companion ReadFile: whole regular files only, NUL behind the data.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmdlink/read_file.h"
#include "support/io.h"
#include "support/temp_files.h"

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
             // The target is a readable regular file, so the refusal can come only from the link
             // itself.
             WriteFile(p + ".target", "data");
             ASSERT_EQ(symlink((p + ".target").c_str(), p.c_str()), 0);
         },
         ELOOP},
        // sparse, so cheap: one byte more than the length can say
        {__LINE__, "huge",
         [](const std::string &p) {
             const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_GE(fd, 0);
             // 0x100000000 is 4294967296, while a uint32_t ends at 4294967295.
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
        // Cleared so that an error left by the previous round cannot pass for this one's. The
        // length must also keep its start value on failure.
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
    // No file x exists here, so EINVAL instead of ENOENT shows that the null length is refused
    // before the path is looked up.
    EXPECT_EQ(ReadFile(PathOf("x").c_str(), nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
