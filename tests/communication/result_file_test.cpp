// Result files as a hostile peer, or anyone who can create entries in
// /dev/communication, may name them: nothing outside the directory is read
// or removed, whatever links, special files, mounts or concurrent renames
// are in the way, and no call allocates by the file's size. The directory
// is a stand-in /dev's; devices and mount points need root.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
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
#include "cmdlink/read_file.h"
#include "communication/result_file.h"
#include "fixture.h"
#include "swap_loops.h"

using cmdlink::communication::FdinfoMountId;
using cmdlink::communication::GetResultData;
using cmdlink::communication::Resolution;
using cmdlink::communication::ResultDirectory;
using cmdlink::communication::ResultFile;
using cmdlink::communication::ResultFiles;
using cmdlink::communication::StatxMountId;
using namespace cmdlink::test;

namespace {

constexpr char kOutside[] = "/dev/outside";
constexpr char kSecret[] = "/dev/outside/secret";
constexpr char kSecretText[] = "secret";
constexpr char kOtherFs[] = "/dev/outside/tmpfs"; // a tmpfs of its own, when mounts can be made

CommunicationMessage ByFile(const std::string &path)
{
    return MakeRecord({COMM_RET_OK, DATA_SEND, 0, TRANS_BY_FILE, path, ""});
}

bool Made(int rc)
{
    return rc == 0;
}

constexpr Resolution kBothWays[] = {Resolution::kBest, Resolution::kWalk};
const char *Way(Resolution resolution)
{
    return resolution == Resolution::kWalk ? "walk" : "openat2";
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

// Made before any test opens its stand-in /dev: a descriptor opened
// before would look up names among the first namespace's mounts.
const bool kNamespaceFirst = (NoMounts(), true);

// Whether a case that mounts can run; says why not when it cannot.
bool MountsPossible()
{
    if (!NoMounts().empty()) {
        std::printf("no mounts: %s\n", NoMounts().c_str());
        errno = EPERM;
        return false;
    }
    return true;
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
         return MountsPossible() && Made(mkdir(D("/dev/communication/m").c_str(), 0700)) &&
                Made(mount("none", D("/dev/communication/m").c_str(), "tmpfs", 0, nullptr)) &&
                (WriteFile(D("/dev/communication/m/secret"), kSecretText), true);
     },
     {"/dev/communication/m/secret"}},
    // On a device every directory under /dev is on one tmpfs: a bind mount
    // from it has the directory's device number, but a mount of its own.
    {__LINE__,
     "a bind mount of a directory outside, from the same file system",
     Fixed("/dev/communication/m/secret"),
     [](const Place &D) {
         return MountsPossible() && Made(mkdir(D("/dev/communication/m").c_str(), 0700)) &&
                Made(
                    mount(D(kOutside).c_str(), D("/dev/communication/m").c_str(), nullptr, MS_BIND, nullptr));
     },
     {"/dev/communication/m"}},
    {__LINE__,
     "a bind mount of a directory outside, from another file system",
     Fixed("/dev/communication/m/secret"),
     [](const Place &D) {
         return MountsPossible() && Made(mkdir(D(kOtherFs).c_str(), 0700)) &&
                Made(mount("none", D(kOtherFs).c_str(), "tmpfs", 0, nullptr)) &&
                (WriteFile(D(kOtherFs) + "/secret", kSecretText), true) &&
                Made(mkdir(D("/dev/communication/m").c_str(), 0700)) &&
                Made(
                    mount(D(kOtherFs).c_str(), D("/dev/communication/m").c_str(), nullptr, MS_BIND, nullptr));
     },
     {"/dev/communication/m", std::string(kOtherFs) + "/secret"}},
    {__LINE__,
     "a bind mount of a file outside on the last component, from the same file system",
     Fixed("/dev/communication/m"),
     [](const Place &D) {
         WriteFile(D("/dev/communication/m"), "");
         return MountsPossible() &&
                Made(mount(D(kSecret).c_str(), D("/dev/communication/m").c_str(), nullptr, MS_BIND, nullptr));
     },
     {"/dev/communication/m"}},
    {__LINE__,
     "a bind mount of a file outside on the last component, from another file system",
     Fixed("/dev/communication/m"),
     [](const Place &D) {
         WriteFile(D("/dev/communication/m"), "");
         return MountsPossible() && Made(mkdir(D(kOtherFs).c_str(), 0700)) &&
                Made(mount("none", D(kOtherFs).c_str(), "tmpfs", 0, nullptr)) &&
                (WriteFile(D(kOtherFs) + "/secret", kSecretText), true) &&
                Made(mount((D(kOtherFs) + "/secret").c_str(), D("/dev/communication/m").c_str(), nullptr,
                           MS_BIND, nullptr));
     },
     {"/dev/communication/m", std::string(kOtherFs) + "/secret"}},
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
        for (const std::string &mounted : {D("/dev/communication/m"), D(kOtherFs)}) {
            while (umount2(mounted.c_str(), MNT_DETACH) == 0) {
            }
        }
        rmdir(D(kOtherFs).c_str());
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
        return file.Open(path.c_str(), Dev().ResultDirectory(), resolution);
    }
    // GetCommunicationMessage's work below the stand-in's directory, read
    // by the companion's ReadFile.
    int Extract(const CommunicationMessage &msg, char *buf, int len,
                Resolution resolution = Resolution::kBest) const
    {
        return GetResultData(&msg, buf, len, Dev().Results(resolution));
    }
    // The text that the extraction of path returns, or "" when it fails.
    std::string ReadAndRemove(const std::string &path, Resolution resolution) const
    {
        char buf[32] = {};
        const int n = Extract(ByFile(path), buf, sizeof buf, resolution);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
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
        for (const Resolution resolution : kBothWays) {
            SCOPED_TRACE(Way(resolution));
            std::vector<char> buf = SentinelBuffer(32);
            EXPECT_EQ(Extract(msg, buf.data(), 32, resolution), -1);
            EXPECT_EQ(buf, SentinelBuffer(32));
            EXPECT_EQ(TakeLogLines(), (std::vector<LogLine>{PathLine(path), kReadFailed}));
            EXPECT_EQ(ReadWholeFile(D(kSecret)), kSecretText);
            for (const std::string &entry : c.entries) {
                EXPECT_TRUE(PathExists(D(entry))) << entry;
            }
            ResultFile file;
            errno = 0;
            EXPECT_FALSE(Open(file, path, resolution));
            EXPECT_NE(errno, 0);
        }
    }
}

// Linux before 5.8 has no STATX_MNT_ID; there fdinfo's mnt_id line tells
// the mount, and it must number mounts as statx does.
TEST_F(ResultFileTest, FdinfoAndStatxTellTheSameMount)
{
    WriteFile(D("/dev/communication/r"), "data");
    const int directory = open(D("/dev/communication").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int file = open(D("/dev/communication/r").c_str(), O_RDONLY | O_CLOEXEC);
    const int proc = open("/proc/self", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    ASSERT_GE(file, 0);
    ASSERT_GE(proc, 0);
    uint64_t ids[3][2] = {};
    const int fds[3] = {directory, file, proc};
    bool fdinfo = true;
    bool statx = true;
    for (int i = 0; i < 3; ++i) {
        fdinfo = FdinfoMountId(fds[i], &ids[i][0]) && fdinfo;
        statx = StatxMountId(fds[i], &ids[i][1]) && statx;
        close(fds[i]);
    }
    ASSERT_TRUE(fdinfo);
    EXPECT_EQ(ids[0][0], ids[1][0]);
    EXPECT_NE(ids[0][0], ids[2][0]);
    if (!statx) {
        GTEST_SKIP() << "no STATX_MNT_ID here";
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ids[i][0], ids[i][1]) << i;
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
        for (const Resolution resolution : kBothWays) {
            SCOPED_TRACE(testing::Message() << c.path << " (" << Way(resolution) << ")");
            WriteFile(D(c.file), "inside");
            EXPECT_EQ(ReadAndRemove(c.path, resolution), "inside");
            EXPECT_FALSE(PathExists(D(c.file)));
        }
    }
    TakeLogLines();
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
    EXPECT_FALSE(file.RemoveIfUnchanged());
    EXPECT_EQ(ReadWholeFile(D("/dev/communication/r")), "second");
}

// A reader that, while it reads, has the entry replaced by another file:
// what it read is not known to be the file that was checked, so it is
// dropped, and the new entry stays.
std::string gReplacement; // the file renamed over the entry during the read
std::string gEntry;

char *ReadThenReplace(const char *path, uint32_t *length)
{
    char *data = ReadFile(path, length);
    rename(gReplacement.c_str(), gEntry.c_str());
    return data;
}

TEST_F(ResultFileTest, DataReadWhileTheEntryWasReplacedAreDropped)
{
    gEntry = D("/dev/communication/r");
    gReplacement = D("/dev/communication/r.new");
    WriteFile(gEntry, "first");
    WriteFile(gReplacement, "second");
    const ResultFiles files = {Dev().ResultDirectory(), ReadThenReplace};
    const CommunicationMessage msg = ByFile("/dev/communication/r");
    std::vector<char> buf = SentinelBuffer(16);
    EXPECT_EQ(GetResultData(&msg, buf.data(), 16, files), -1);
    EXPECT_EQ(buf, SentinelBuffer(16));
    EXPECT_EQ(TakeLogLines(), (std::vector<LogLine>{PathLine("/dev/communication/r"), kReadFailed}));
    EXPECT_EQ(ReadWholeFile(gEntry), "second");
}

// A reader that fails: the checked file goes all the same, as a result
// file is used once.
char *FailToRead(const char *, uint32_t *)
{
    errno = EIO;
    return nullptr;
}

TEST_F(ResultFileTest, AFileThatCannotBeReadIsRemoved)
{
    WriteFile(D("/dev/communication/r"), "data");
    const ResultFiles files = {Dev().ResultDirectory(), FailToRead};
    const CommunicationMessage msg = ByFile("/dev/communication/r");
    std::vector<char> buf = SentinelBuffer(16);
    EXPECT_EQ(GetResultData(&msg, buf.data(), 16, files), -1);
    EXPECT_EQ(TakeLogLines(), (std::vector<LogLine>{PathLine("/dev/communication/r"), kReadFailed}));
    EXPECT_FALSE(PathExists(D("/dev/communication/r")));
}

// A directory on the path swapped with a link to the outside while calls
// run: the outside file is never read nor removed, and the inside file is
// read and removed whenever the swap leaves it in place.
TEST_F(ResultFileTest, SwappingADirectoryForALinkNeverReachesOutside)
{
    const auto readAndRemove = [this](const char *path, Resolution resolution) {
        return ReadAndRemove(path, resolution);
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
    for (const Resolution resolution : kBothWays) {
        SCOPED_TRACE(Way(resolution));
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
    for (const Resolution resolution : kBothWays) {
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

// A sparse file far larger than any caller's buffer costs nothing to
// create; ReadFile refuses it without allocating, and it is removed.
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
    EXPECT_EQ(TakeLogLines(), (std::vector<LogLine>{PathLine(kHuge), kReadFailed}));
    EXPECT_FALSE(PathExists(D(kHuge)));
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB more at the peak";
}

TEST_F(ResultFileTest, SwappedInSpecialFilesAreNeverOpened)
{
    for (const Resolution resolution : kBothWays) {
        SCOPED_TRACE(Way(resolution));
        ExpectSwappedInSpecialFilesNeverOpened(
            D("/dev/communication"), "/dev/communication/r",
            [&](const std::string &path) { return ReadAndRemove(path, resolution); }, 2000);
    }
    TakeLogLines();
}

// A FUSE file system whose daemon never answers, mounted on a directory of
// the path or on the file itself: the mount is seen and refused before
// anything asks the file system, so the call returns at once.
TEST_F(ResultFileTest, AFileSystemThatNeverAnswersIsRefusedAtOnce)
{
    if (!MountsPossible()) {
        GTEST_SKIP() << NoMounts();
    }
    const struct {
        const char *what;
        const char *path;
        bool onFile;
    } cases[] = {
        {"on a directory", "/dev/communication/m/r", false},
        {"on the file", "/dev/communication/m", true},
    };
    for (const auto &c : cases) {
        for (const Resolution resolution : kBothWays) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << Way(resolution));
            ClearObstacles();
            const std::string point = D("/dev/communication/m");
            if (c.onFile) {
                WriteFile(point, "");
            } else {
                ASSERT_EQ(mkdir(point.c_str(), 0700), 0);
            }
            const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
            if (fuse < 0) {
                GTEST_SKIP() << "/dev/fuse: " << std::strerror(errno);
            }
            const std::string options = "fd=" + std::to_string(fuse) +
                                        ",rootmode=" + (c.onFile ? "100000" : "40000") +
                                        ",user_id=0,group_id=0";
            if (mount("cmdlink-test", point.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
                const int error = errno;
                close(fuse);
                GTEST_SKIP() << "no FUSE mount here: " << std::strerror(error);
            }
            auto call = std::async(std::launch::async, [&] { return ReadAndRemove(c.path, resolution); });
            const bool returned = call.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
            EXPECT_TRUE(returned) << "still waiting after a second";
            close(fuse); // ends the connection: a waiting call fails now
            EXPECT_EQ(call.get(), "");
            umount2(point.c_str(), MNT_DETACH);
            EXPECT_EQ(TakeLogLines(), (std::vector<LogLine>{PathLine(c.path), kReadFailed}));
        }
    }
}

// /dev as an overlay, as cmdlink-devns makes it for root: a directory
// reports the overlay's device number, a file the layer's, but both are
// on the overlay's mount. Files of the upper layer, of the lower one and
// in a subdirectory are read and removed, either way.
TEST_F(ResultFileTest, FilesOfAnOverlayAreReadAndRemoved)
{
    if (!MountsPossible()) {
        GTEST_SKIP() << NoMounts();
    }
    const std::string layers = D("/dev/layers");
    const std::string merged = D("/dev/merged");
    ASSERT_EQ(mkdir(layers.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(merged.c_str(), 0700), 0);
    ASSERT_EQ(mount("none", layers.c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
    for (const char *dir :
         {"/lower", "/lower/communication", "/lower/communication/sub", "/upper", "/work"}) {
        ASSERT_EQ(mkdir((layers + dir).c_str(), 0700), 0);
    }
    // Each case's file, one for each way; those of the lower layer made
    // before the overlay is mounted.
    const struct {
        const char *path;
        bool lower;
    } cases[] = {
        {"/dev/communication/r", false},
        {"/dev/communication/sub/r", false},
        {"/dev/communication/low", true},
        {"/dev/communication/sub/low", true},
    };
    const auto fileOf = [](const char *path, Resolution resolution) {
        return std::string(path) + "-" + Way(resolution);
    };
    for (const auto &c : cases) {
        for (const Resolution resolution : kBothWays) {
            if (c.lower) {
                WriteFile(layers + "/lower" + fileOf(c.path, resolution).substr(4), "overlay");
            }
        }
    }
    const std::string options =
        "lowerdir=" + layers + "/lower,upperdir=" + layers + "/upper,workdir=" + layers + "/work";
    if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) {
        const int error = errno;
        umount2(layers.c_str(), MNT_DETACH);
        GTEST_SKIP() << "no overlay here: " << std::strerror(error);
    }
    const int results = open((merged + "/communication").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(results, 0);
    for (const auto &c : cases) {
        for (const Resolution resolution : kBothWays) {
            const std::string path = fileOf(c.path, resolution);
            SCOPED_TRACE(path);
            const std::string inMerged = merged + path.substr(4);
            if (!c.lower) {
                WriteFile(inMerged, "overlay");
            }
            char buf[16] = {};
            const ResultFiles files = {ResultDirectory::Of(results), ReadFile, resolution};
            const CommunicationMessage msg = ByFile(path);
            EXPECT_EQ(GetResultData(&msg, buf, sizeof buf, files), 7);
            EXPECT_EQ(std::string(buf), "overlay");
            EXPECT_FALSE(PathExists(inMerged));
        }
    }
    TakeLogLines();
    close(results);
    umount2(merged.c_str(), MNT_DETACH);
    umount2(layers.c_str(), MNT_DETACH);
}

} // namespace
