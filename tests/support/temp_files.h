// Temporary files and directories under /tmp, gone with their owner.
#ifndef CMDLINK_TESTS_SUPPORT_TEMP_FILES_H
#define CMDLINK_TESTS_SUPPORT_TEMP_FILES_H

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace cmdlink::test {

// A file holding contents, removed with the object.
class TempFile {
public:
    explicit TempFile(std::string_view contents = {});
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    const std::string &Path() const { return path_; }
    std::string Contents() const;

private:
    std::string path_;
};

// A fresh directory for each test, removed with all that is left in it.
class TempDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string &Directory() const { return directory_; }
    std::string PathOf(std::string_view name) const { return directory_ + "/" + std::string(name); }
    std::vector<std::string> Entries() const;

private:
    std::string directory_;
};

} // namespace cmdlink::test

#endif
