// Result files as a hostile peer, or anyone who can create entries in
// /dev/communication, may name them: nothing outside the directory is read
// or removed, whatever links, special files, mounts or concurrent renames
// are in the way, and no call allocates by the file's size.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "cmdlink/communication.h"
#include "communication/result_file.h"
#include "fixture.h"

using cmdlink::communication::Resolution;
using cmdlink::communication::ResultFile;
using namespace cmdlink::test;

namespace {

constexpr char kOutside[] = "/dev/outside";
constexpr char kSecret[] = "/dev/outside/secret";
constexpr char kSecretText[] = "secret";

CommunicationMessage ByFile(const std::string &path)
{
    return MakeRecord({COMM_RET_OK, DATA_SEND, 0, TRANS_BY_FILE, path, ""});
}

// What a case puts in the way: made before the call, undone after it.
struct Obstacle {
    int line;
    const char *what;
    std::string path;                 // as the record names it
    std::function<bool()> make;       // false: not possible here (the case is skipped)
    std::vector<std::string> entries; // inside the directory; all must remain
};

bool Made(int rc)
{
    return rc == 0;
}

const Obstacle kObstacles[] = {
    {__LINE__,
     "a link to a directory outside",
     "/dev/communication/d/secret",
     [] { return Made(symlink(kOutside, "/dev/communication/d")); },
     {"/dev/communication/d"}},
    {__LINE__,
     "'.' after the link",
     "/dev/communication/d/./secret",
     [] { return Made(symlink(kOutside, "/dev/communication/d")); },
     {"/dev/communication/d"}},
    {__LINE__,
     "a chain of links",
     "/dev/communication/d2/secret",
     [] {
         return Made(symlink(kOutside, "/dev/communication/d1")) &&
                Made(symlink("/dev/communication/d1", "/dev/communication/d2"));
     },
     {"/dev/communication/d1", "/dev/communication/d2"}},
    {__LINE__,
     "a link into /proc",
     "/dev/communication/p/self/root/dev/outside/secret",
     [] { return Made(symlink("/proc", "/dev/communication/p")); },
     {"/dev/communication/p"}},
    {__LINE__,
     "a link as the last component",
     "/dev/communication/r",
     [] { return Made(symlink(kSecret, "/dev/communication/r")); },
     {"/dev/communication/r"}},
    {__LINE__,
     "a relative link inside",
     "/dev/communication/r",
     [] { return Made(symlink("../outside/secret", "/dev/communication/r")); },
     {"/dev/communication/r"}},
    {__LINE__,
     "a FIFO",
     "/dev/communication/r",
     [] { return Made(mkfifo("/dev/communication/r", 0600)); },
     {"/dev/communication/r"}},
    {__LINE__,
     "a device",
     "/dev/communication/r",
     [] { return Made(mknod("/dev/communication/r", S_IFCHR | 0600, makedev(1, 3))); },
     {"/dev/communication/r"}},
    {__LINE__,
     "a directory",
     "/dev/communication/r",
     [] { return Made(mkdir("/dev/communication/r", 0700)); },
     {"/dev/communication/r"}},
    {__LINE__,
     "a second name of another file",
     "/dev/communication/r",
     [] {
         WriteFile("/dev/communication/other", kSecretText);
         return Made(link("/dev/communication/other", "/dev/communication/r"));
     },
     {"/dev/communication/r", "/dev/communication/other"}},
    {__LINE__,
     "a mount point",
     "/dev/communication/m/secret",
     [] {
         return Made(mkdir("/dev/communication/m", 0700)) &&
                Made(mount("none", "/dev/communication/m", "tmpfs", 0, nullptr)) &&
                (WriteFile("/dev/communication/m/secret", kSecretText), true);
     },
     {"/dev/communication/m/secret"}},
};

// Undoes whatever an obstacle made, in any state.
void ClearObstacles()
{
    umount2("/dev/communication/m", MNT_DETACH);
    for (const char *name : {"d", "d1", "d2", "p", "r", "m", "other"}) {
        const std::string path = std::string(kResultDirectory) + "/" + name;
        if (unlink(path.c_str()) != 0) {
            rmdir(path.c_str());
        }
    }
}

class ResultFileTest : public CommunicationTest {
protected:
    void SetUp() override
    {
        CommunicationTest::SetUp();
        ASSERT_EQ(mkdir(kOutside, 0700), 0);
        WriteFile(kSecret, kSecretText);
    }
    void TearDown() override
    {
        ClearObstacles();
        unlink(kSecret);
        rmdir(kOutside);
        CommunicationTest::TearDown();
    }
};

TEST_F(ResultFileTest, NothingOutsideIsReadOrRemoved)
{
    for (const Obstacle &c : kObstacles) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.what);
        ClearObstacles();
        if (!c.make()) {
            std::printf("skipped (%s here: %s): %s\n", c.what, std::strerror(errno), c.path.c_str());
            continue;
        }
        const CommunicationMessage msg = ByFile(c.path);
        std::vector<char> buf = SentinelBuffer(32);
        EXPECT_EQ(GetCommunicationMessage(&msg, buf.data(), 32), -1);
        EXPECT_EQ(buf, SentinelBuffer(32));
        EXPECT_EQ(TakeLogLines(), (std::vector<LogLine>{PathLine(c.path), kReadFailed}));
        EXPECT_EQ(ReadWholeFile(kSecret), kSecretText);
        for (const std::string &entry : c.entries) {
            EXPECT_TRUE(PathExists(entry)) << entry;
        }
        // Both ways of resolving refuse it.
        for (const Resolution resolution : {Resolution::kBest, Resolution::kWalk}) {
            ResultFile file;
            errno = 0;
            EXPECT_FALSE(file.Open(c.path.c_str(), resolution));
            EXPECT_NE(errno, 0);
        }
    }
}

// The same paths without anything in the way are read and removed, by
// either way of resolving them.
TEST_F(ResultFileTest, PlainFilesAreFoundEitherWay)
{
    ASSERT_EQ(mkdir("/dev/communication/d", 0700), 0);
    const struct {
        const char *path;
        const char *file;
    } cases[] = {
        {"/dev/communication/r", "/dev/communication/r"},
        {"/dev/communication/./r", "/dev/communication/r"},
        {"/dev/communication/d/r", "/dev/communication/d/r"},
        {"/dev/communication/d/./r", "/dev/communication/d/r"},
        {"/dev/communication//d//r", "/dev/communication/d/r"},
    };
    for (const auto &c : cases) {
        for (const Resolution resolution : {Resolution::kBest, Resolution::kWalk}) {
            SCOPED_TRACE(testing::Message() << c.path << (resolution == Resolution::kWalk ? " (walk)" : ""));
            WriteFile(c.file, "inside");
            ResultFile file;
            ASSERT_TRUE(file.Open(c.path, resolution)) << std::strerror(errno);
            EXPECT_EQ(file.Size(), 6U);
            char data[16] = {};
            EXPECT_EQ(file.Read(data, sizeof data), 6);
            EXPECT_STREQ(data, "inside");
            file.Remove();
            EXPECT_FALSE(PathExists(c.file));
        }
    }
    rmdir("/dev/communication/d");
}

// An entry that is swapped for another after the file was opened stays:
// only the file that was read is removed.
TEST_F(ResultFileTest, OnlyTheFileThatWasReadIsRemoved)
{
    WriteFile("/dev/communication/r", "first");
    ResultFile file;
    ASSERT_TRUE(file.Open("/dev/communication/r"));
    WriteFile("/dev/communication/r.new", "second");
    ASSERT_EQ(rename("/dev/communication/r.new", "/dev/communication/r"), 0);
    file.Remove();
    EXPECT_EQ(ReadWholeFile("/dev/communication/r"), "second");
    unlink("/dev/communication/r");
}

// Reads and removes the file at path as GetCommunicationMessage does, but
// through the given way of resolving it; its text, or "" when refused.
std::string ReadAndRemove(const char *path, Resolution resolution)
{
    if (resolution == Resolution::kBest) {
        const CommunicationMessage msg = ByFile(path);
        char buf[32] = {};
        const int n = GetCommunicationMessage(&msg, buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    ResultFile file;
    if (!file.Open(path, resolution)) {
        return "";
    }
    char buf[32] = {};
    const ssize_t n = file.Read(buf, sizeof buf);
    file.Remove();
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// A directory on the path swapped with a link to the outside while calls
// run: the outside file is never read nor removed, and the inside file is
// read and removed whenever the swap leaves it in place.
TEST_F(ResultFileTest, SwappingADirectoryForALinkNeverReachesOutside)
{
    ASSERT_EQ(mkdir("/dev/communication/sub", 0700), 0);
    ASSERT_EQ(symlink(kOutside, "/dev/communication/alt"), 0);
    WriteFile(std::string(kOutside) + "/f", "outside");
    const int inside = open("/dev/communication/sub", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(inside, 0);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load()) {
            renameat2(AT_FDCWD, "/dev/communication/sub", AT_FDCWD, "/dev/communication/alt",
                      RENAME_EXCHANGE);
        }
    });
    constexpr int kCalls = 400;
    for (const Resolution resolution : {Resolution::kBest, Resolution::kWalk}) {
        SCOPED_TRACE(resolution == Resolution::kWalk ? "walk" : "best");
        int readInside = 0;
        for (int i = 0; i < kCalls; ++i) {
            const int fd = openat(inside, "f", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(WriteAll(fd, "inside", 6));
            close(fd);
            const std::string got = ReadAndRemove("/dev/communication/sub/f", resolution);
            if (!got.empty()) {
                ASSERT_EQ(got, "inside");
                EXPECT_NE(faccessat(inside, "f", F_OK, AT_SYMLINK_NOFOLLOW), 0) << "read but not removed";
                ++readInside;
            }
            ASSERT_EQ(ReadWholeFile(std::string(kOutside) + "/f"), "outside") << "call " << i;
        }
        std::printf("%d of %d calls found the directory in place\n", readInside, kCalls);
        // How often the swap leaves the directory in place depends on the
        // scheduler; the case of it in place is held below, without the swap.
    }
    stop = true;
    swapper.join();
    // With the directory in place for good, the inside file is read and removed.
    struct stat st {};
    if (lstat("/dev/communication/sub", &st) != 0 || !S_ISDIR(st.st_mode)) {
        ASSERT_EQ(renameat2(AT_FDCWD, "/dev/communication/sub", AT_FDCWD, "/dev/communication/alt",
                            RENAME_EXCHANGE),
                  0);
    }
    for (const Resolution resolution : {Resolution::kBest, Resolution::kWalk}) {
        const int fd = openat(inside, "f", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WriteAll(fd, "inside", 6));
        close(fd);
        EXPECT_EQ(ReadAndRemove("/dev/communication/sub/f", resolution), "inside");
        EXPECT_NE(faccessat(inside, "f", F_OK, AT_SYMLINK_NOFOLLOW), 0);
    }
    TakeLogLines();

    unlinkat(inside, "f", 0);
    close(inside);
    unlink((std::string(kOutside) + "/f").c_str());
    for (const char *name : {"/dev/communication/sub", "/dev/communication/alt"}) {
        if (unlink(name) != 0) {
            rmdir(name);
        }
    }
}

// A sparse file far larger than the caller's buffer costs nothing to
// create; it is refused after reading no more than the buffer could hold.
TEST_F(ResultFileTest, AHugeFileIsRefusedWithoutReadingIt)
{
    constexpr char kHuge[] = "/dev/communication/huge";
    WriteFile(kHuge, "head");
    if (truncate(kHuge, off_t{4} << 30) != 0) {
        GTEST_SKIP() << "no sparse 4 GiB file here: " << std::strerror(errno);
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const CommunicationMessage msg = ByFile(kHuge);
    std::vector<char> buf = SentinelBuffer(64);
    EXPECT_EQ(GetCommunicationMessage(&msg, buf.data(), 64), -1);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(buf, SentinelBuffer(64));
    const std::vector<LogLine> want = {PathLine(kHuge), DataLine("head"),
                                       CommonLine("GetDataFromFile: recvLen invalid, recvData is head")};
    EXPECT_EQ(TakeLogLines(), want);
    EXPECT_FALSE(PathExists(kHuge));
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB more at the peak";
}

} // namespace
