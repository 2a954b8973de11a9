// Result files as a hostile peer, or anyone who can create entries in
// /dev/communication, may name them: nothing outside the directory is read
// or removed, whatever links, special files, mounts or concurrent renames
// are in the way, and no call allocates by the file's size. The directory
// is a stand-in /dev's; devices and mount points need root.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "cmdlink/communication.h"
#include "communication/result_file.h"
#include "fixture.h"

using cmdlink::communication::GetResultData;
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

bool Made(int rc)
{
    return rc == 0;
}

// Mounting needs root, and a mount namespace of the test's own so that the
// host's mounts stay as they are: made once, on the first call, while the
// process has no other thread. Empty when mounts can be made, else why not.
const std::string &NoMounts()
{
    static const std::string reason = [] {
        if (geteuid() != 0) {
            return std::string("not root");
        }
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("no mount namespace of its own: ") + std::strerror(errno);
        }
        return std::string();
    }();
    return reason;
}

// What a case puts in the way, with the paths that records name mapped
// into the stand-in /dev (D): made before the call, undone after it.
using Place = std::function<std::string(const char *devPath)>;
struct Obstacle {
    int line;
    const char *what;
    std::function<std::string(const Place &D)> path; // as the record names it
    std::function<bool(const Place &D)> make;        // false: not possible here (the case is skipped)
    std::vector<std::string> entries;                // inside the directory; all must remain
};

std::function<std::string(const Place &)> Fixed(const char *path)
{
    return [path](const Place &) { return std::string(path); };
}

const Obstacle kObstacles[] = {
    {__LINE__,
     "a link to a directory outside",
     Fixed("/dev/communication/d/secret"),
     [](const Place &D) { return Made(symlink(D(kOutside).c_str(), D("/dev/communication/d").c_str())); },
     {"/dev/communication/d"}},
    {__LINE__,
     "'.' after the link",
     Fixed("/dev/communication/d/./secret"),
     [](const Place &D) { return Made(symlink(D(kOutside).c_str(), D("/dev/communication/d").c_str())); },
     {"/dev/communication/d"}},
    {__LINE__,
     "a chain of links",
     Fixed("/dev/communication/d2/secret"),
     [](const Place &D) {
         return Made(symlink(D(kOutside).c_str(), D("/dev/communication/d1").c_str())) &&
                Made(symlink(D("/dev/communication/d1").c_str(), D("/dev/communication/d2").c_str()));
     },
     {"/dev/communication/d1", "/dev/communication/d2"}},
    {__LINE__,
     "a link into /proc",
     [](const Place &D) { return "/dev/communication/p/self/root" + D(kSecret); },
     [](const Place &D) { return Made(symlink("/proc", D("/dev/communication/p").c_str())); },
     {"/dev/communication/p"}},
    {__LINE__,
     "a link as the last component",
     Fixed("/dev/communication/r"),
     [](const Place &D) { return Made(symlink(D(kSecret).c_str(), D("/dev/communication/r").c_str())); },
     {"/dev/communication/r"}},
    {__LINE__,
     "a relative link inside",
     Fixed("/dev/communication/r"),
     [](const Place &D) { return Made(symlink("../outside/secret", D("/dev/communication/r").c_str())); },
     {"/dev/communication/r"}},
    {__LINE__,
     "a FIFO",
     Fixed("/dev/communication/r"),
     [](const Place &D) { return Made(mkfifo(D("/dev/communication/r").c_str(), 0600)); },
     {"/dev/communication/r"}},
    {__LINE__,
     "a device",
     Fixed("/dev/communication/r"),
     [](const Place &D) {
         return Made(mknod(D("/dev/communication/r").c_str(), S_IFCHR | 0600, makedev(1, 3)));
     },
     {"/dev/communication/r"}},
    {__LINE__,
     "a directory",
     Fixed("/dev/communication/r"),
     [](const Place &D) { return Made(mkdir(D("/dev/communication/r").c_str(), 0700)); },
     {"/dev/communication/r"}},
    {__LINE__,
     "a second name of another file",
     Fixed("/dev/communication/r"),
     [](const Place &D) {
         WriteFile(D("/dev/communication/other"), kSecretText);
         return Made(link(D("/dev/communication/other").c_str(), D("/dev/communication/r").c_str()));
     },
     {"/dev/communication/r", "/dev/communication/other"}},
    {__LINE__,
     "a mount point",
     Fixed("/dev/communication/m/secret"),
     [](const Place &D) {
         if (!NoMounts().empty()) {
             std::printf("no mounts: %s\n", NoMounts().c_str());
             errno = EPERM;
             return false;
         }
         return Made(mkdir(D("/dev/communication/m").c_str(), 0700)) &&
                Made(mount("none", D("/dev/communication/m").c_str(), "tmpfs", 0, nullptr)) &&
                (WriteFile(D("/dev/communication/m/secret"), kSecretText), true);
     },
     {"/dev/communication/m/secret"}},
};

class ResultFileTest : public CommunicationTest {
protected:
    void SetUp() override
    {
        CommunicationTest::SetUp();
        ASSERT_EQ(mkdir(D(kOutside).c_str(), 0700), 0);
        WriteFile(D(kSecret), kSecretText);
    }
    void TearDown() override
    {
        ClearObstacles();
        CommunicationTest::TearDown();
    }

    // Where a path that a record names lies in the stand-in /dev.
    std::string D(const std::string &devPath) const { return Dev().OnDisk(devPath); }
    Place Mapping() const
    {
        return [this](const char *devPath) { return D(devPath); };
    }

    // Undoes whatever an obstacle made, in any state.
    void ClearObstacles() const
    {
        umount2(D("/dev/communication/m").c_str(), MNT_DETACH);
        for (const char *name : {"d", "d1", "d2", "p", "r", "m", "other"}) {
            const std::string path = D(std::string("/dev/communication/") + name);
            if (unlink(path.c_str()) != 0) {
                rmdir(path.c_str());
            }
        }
    }

    // ResultFile::Open below the stand-in's result-file directory.
    bool Open(ResultFile &file, const std::string &path, Resolution resolution = Resolution::kBest) const
    {
        return file.Open(path.c_str(), Dev().Results(), resolution);
    }
    // GetCommunicationMessage's work below the stand-in's directory.
    int Extract(const CommunicationMessage &msg, char *buf, int len) const
    {
        return GetResultData(&msg, buf, len, Dev().Results());
    }
};

TEST_F(ResultFileTest, NothingOutsideIsReadOrRemoved)
{
    for (const Obstacle &c : kObstacles) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.what);
        ClearObstacles();
        const std::string path = c.path(Mapping());
        if (!c.make(Mapping())) {
            std::printf("skipped (%s here: %s): %s\n", c.what, std::strerror(errno), path.c_str());
            continue;
        }
        const CommunicationMessage msg = ByFile(path);
        std::vector<char> buf = SentinelBuffer(32);
        EXPECT_EQ(Extract(msg, buf.data(), 32), -1);
        EXPECT_EQ(buf, SentinelBuffer(32));
        EXPECT_EQ(TakeLogLines(), (std::vector<LogLine>{PathLine(path), kReadFailed}));
        EXPECT_EQ(ReadWholeFile(D(kSecret)), kSecretText);
        for (const std::string &entry : c.entries) {
            EXPECT_TRUE(PathExists(D(entry))) << entry;
        }
        // Both ways of resolving refuse it.
        for (const Resolution resolution : {Resolution::kBest, Resolution::kWalk}) {
            ResultFile file;
            errno = 0;
            EXPECT_FALSE(Open(file, path, resolution));
            EXPECT_NE(errno, 0);
        }
    }
}

// The same paths without anything in the way are read and removed, by
// either way of resolving them.
TEST_F(ResultFileTest, PlainFilesAreFoundEitherWay)
{
    ASSERT_EQ(mkdir(D("/dev/communication/d").c_str(), 0700), 0);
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
            WriteFile(D(c.file), "inside");
            ResultFile file;
            ASSERT_TRUE(Open(file, c.path, resolution)) << std::strerror(errno);
            EXPECT_EQ(file.Size(), 6U);
            char data[16] = {};
            EXPECT_EQ(file.Read(data, sizeof data), 6);
            EXPECT_STREQ(data, "inside");
            file.Remove();
            EXPECT_FALSE(PathExists(D(c.file)));
        }
    }
}

// An entry that is swapped for another after the file was opened stays:
// only the file that was read is removed.
TEST_F(ResultFileTest, OnlyTheFileThatWasReadIsRemoved)
{
    WriteFile(D("/dev/communication/r"), "first");
    ResultFile file;
    ASSERT_TRUE(Open(file, "/dev/communication/r"));
    WriteFile(D("/dev/communication/r.new"), "second");
    ASSERT_EQ(rename(D("/dev/communication/r.new").c_str(), D("/dev/communication/r").c_str()), 0);
    file.Remove();
    EXPECT_EQ(ReadWholeFile(D("/dev/communication/r")), "second");
}

// A directory on the path swapped with a link to the outside while calls
// run: the outside file is never read nor removed, and the inside file is
// read and removed whenever the swap leaves it in place.
TEST_F(ResultFileTest, SwappingADirectoryForALinkNeverReachesOutside)
{
    // Reads and removes the file at path as GetCommunicationMessage does,
    // but through the given way of resolving it; its text, or "" when refused.
    const auto readAndRemove = [this](const char *path, Resolution resolution) {
        char buf[32] = {};
        if (resolution == Resolution::kBest) {
            const int n = Extract(ByFile(path), buf, sizeof buf);
            return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
        }
        ResultFile file;
        if (!Open(file, path, resolution)) {
            return std::string();
        }
        const ssize_t n = file.Read(buf, sizeof buf);
        file.Remove();
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    };
    const std::string sub = D("/dev/communication/sub");
    const std::string alt = D("/dev/communication/alt");
    const std::string outsideFile = D(kOutside) + "/f";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(symlink(D(kOutside).c_str(), alt.c_str()), 0);
    WriteFile(outsideFile, "outside");
    const int inside = open(sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(inside, 0);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load()) {
            renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE);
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
            const std::string got = readAndRemove("/dev/communication/sub/f", resolution);
            if (!got.empty()) {
                ASSERT_EQ(got, "inside");
                EXPECT_NE(faccessat(inside, "f", F_OK, AT_SYMLINK_NOFOLLOW), 0) << "read but not removed";
                ++readInside;
            }
            ASSERT_EQ(ReadWholeFile(outsideFile), "outside") << "call " << i;
        }
        std::printf("%d of %d calls found the directory in place\n", readInside, kCalls);
        // How often the swap leaves the directory in place depends on the
        // scheduler; the case of it in place is held below, without the swap.
    }
    stop = true;
    swapper.join();
    // With the directory in place for good, the inside file is read and removed.
    struct stat st {};
    if (lstat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        ASSERT_EQ(renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE), 0);
    }
    for (const Resolution resolution : {Resolution::kBest, Resolution::kWalk}) {
        const int fd = openat(inside, "f", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WriteAll(fd, "inside", 6));
        close(fd);
        EXPECT_EQ(readAndRemove("/dev/communication/sub/f", resolution), "inside");
        EXPECT_NE(faccessat(inside, "f", F_OK, AT_SYMLINK_NOFOLLOW), 0);
    }
    TakeLogLines();
    close(inside);
}

// A sparse file far larger than the caller's buffer costs nothing to
// create; it is refused after reading no more than the buffer could hold.
TEST_F(ResultFileTest, AHugeFileIsRefusedWithoutReadingIt)
{
    constexpr char kHuge[] = "/dev/communication/huge";
    WriteFile(D(kHuge), "head");
    if (truncate(D(kHuge).c_str(), off_t{4} << 30) != 0) {
        GTEST_SKIP() << "no sparse 4 GiB file here: " << std::strerror(errno);
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const CommunicationMessage msg = ByFile(kHuge);
    std::vector<char> buf = SentinelBuffer(64);
    EXPECT_EQ(Extract(msg, buf.data(), 64), -1);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(buf, SentinelBuffer(64));
    const std::vector<LogLine> want = {PathLine(kHuge), DataLine("head"),
                                       CommonLine("GetDataFromFile: recvLen invalid, recvData is head")};
    EXPECT_EQ(TakeLogLines(), want);
    EXPECT_FALSE(PathExists(D(kHuge)));
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB more at the peak";
}

} // namespace
