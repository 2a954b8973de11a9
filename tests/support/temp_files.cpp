/*
 * Makes uniquely named files and directories under /tmp and removes them when the owning object or
 * test ends. An empty path_ or directory_ means nothing was created, and cleanup then does
 * nothing.
 */
#include "support/temp_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/io.h"

namespace cmdlink::test {

TempFile::TempFile(std::string_view contents)
{
    // mkstemp overwrites the X's in place, so this must be a writable array, copied to path_ only
    // afterwards.
    char name[] = "/tmp/cmdlink-test-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
        return;
    }
    path_ = name;
    EXPECT_TRUE(WriteAll(fd, contents.data(), contents.size())) << path_ << ": " << std::strerror(errno);
    close(fd);
}

TempFile::~TempFile()
{
    if (!path_.empty()) {
        unlink(path_.c_str());
    }
}

std::string TempFile::Contents() const
{
    return ReadWholeFile(path_);
}

void TempDirectoryTest::SetUp()
{
    char name[] = "/tmp/cmdlink-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr) << std::strerror(errno);
    directory_ = name;
}

void TempDirectoryTest::TearDown()
{
    if (!directory_.empty()) {
        // With an error_code, remove_all reports a failed removal there instead of throwing.
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
}

std::vector<std::string> TempDirectoryTest::Entries() const
{
    return DirectoryEntries(directory_);
}

} // namespace cmdlink::test
