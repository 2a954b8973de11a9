/*
 * Maps whole read-write pages plus one more, then takes all access from that last page; the
 * destructor unmaps both in one call.
 */
#include "support/guarded_memory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace cmdlink::test {

GuardedMemory::GuardedMemory(size_t size)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 1 gives 4096 and 4097 gives 8192.
    readable_ = (size + page - 1) / page * page;
    mapped_ = readable_ + page;
    void *map = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
        ADD_FAILURE() << "mmap: " << std::strerror(errno);
        return;
    }
    base_ = static_cast<unsigned char *>(map);
    end_ = base_ + readable_;
    EXPECT_EQ(mprotect(end_, page, PROT_NONE), 0) << std::strerror(errno);
}

GuardedMemory::~GuardedMemory()
{
    if (base_ != nullptr) {
        munmap(base_, mapped_);
    }
}

} // namespace cmdlink::test
