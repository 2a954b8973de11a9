#include "swap_loops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/io.h"

namespace cmdlink::test {

void ExpectSwappedInSpecialFilesNeverOpened(const std::string &directory, const std::string &record,
                                            const ReadAndRemove &readAndRemove, int calls)
{
    const std::string r = directory + "/r";
    const std::string s = directory + "/s";
    const std::string spare = directory + "/spare";
    const struct {
        const char *what;
        std::function<bool(const std::string &path)> make;
    } kinds[] = {
        {"a FIFO", [](const std::string &path) { return mkfifo(path.c_str(), 0600) == 0; }},
        {"a device",
         [](const std::string &path) {
             return geteuid() == 0 && mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
         }},
    };
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.what);
        unlink(r.c_str());
        unlink(s.c_str());
        if (!kind.make(s)) {
            std::printf("skipped: %s cannot be made here (%s)\n", kind.what,
                        geteuid() != 0 ? "not root" : std::strerror(errno));
            continue;
        }
        WriteFile(r, "inside");
        const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(events, 0);
        ASSERT_GE(inotify_add_watch(events, s.c_str(), IN_OPEN), 0);

        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop.load()) {
                renameat2(AT_FDCWD, r.c_str(), AT_FDCWD, s.c_str(), RENAME_EXCHANGE);
            }
        });
        int read = 0;
        int specialRemoved = 0;
        for (int i = 0; i < calls; ++i) {
            const std::string got = readAndRemove(record);
            if (!got.empty()) {
                ASSERT_EQ(got, "inside") << "call " << i;
                ++read;
            }
            // With one name free the swap fails, so the state holds still.
            // The regular file was read and removed, or the special file
            // was removed in its place (the removal checks the entry, then
            // unlinks it: a swap between the two is not seen). Whichever
            // went is made again, under the free name.
            struct stat st {};
            const bool atR = lstat(r.c_str(), &st) == 0;
            const bool atS = !atR && lstat(s.c_str(), &st) == 0;
            if (atR && access(s.c_str(), F_OK) == 0) {
                continue;
            }
            ASSERT_TRUE(atR || atS) << "both entries went";
            const std::string &free = atR ? s : r;
            if (S_ISREG(st.st_mode)) {
                // Watched before it takes the free name, where the swap
                // can move it at once.
                ++specialRemoved;
                unlink(spare.c_str());
                ASSERT_TRUE(kind.make(spare)) << std::strerror(errno);
                ASSERT_GE(inotify_add_watch(events, spare.c_str(), IN_OPEN), 0);
                ASSERT_EQ(renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, free.c_str(), RENAME_NOREPLACE), 0);
            } else {
                WriteFile(spare, "inside");
                ASSERT_EQ(renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, free.c_str(), RENAME_NOREPLACE), 0);
            }
        }
        stop = true;
        swapper.join();
        inotify_event event[256 / sizeof(inotify_event) + 1];
        ssize_t got = 0;
        while ((got = ::read(events, event, sizeof event)) > 0) {
            for (const char *at = reinterpret_cast<const char *>(event);
                 at < reinterpret_cast<const char *>(event) + got;) {
                const auto *one = reinterpret_cast<const inotify_event *>(at);
                EXPECT_EQ(one->mask & IN_OPEN, 0U) << kind.what << " was opened";
                at += sizeof(inotify_event) + one->len;
            }
        }
        close(events);
        std::printf("%d of %d calls read the regular file, %s swapped in; %d times it was removed instead\n",
                    read, calls, kind.what, specialRemoved);
        unlink(r.c_str());
        unlink(s.c_str());
    }
}

} // namespace cmdlink::test
