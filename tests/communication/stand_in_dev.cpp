#include "stand_in_dev.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cmdlink::test {

StandInDev::StandInDev()
{
    char name[] = "/tmp/cmdlink-dev-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return;
    }
    root_ = name;
    atSocket_ = root_ + "/socket/AT_COMMUNICATION_SERVER";
    dciSocket_ = root_ + "/socket/DCI_COMMUNICATION_SERVER";
    const std::string results = root_ + "/communication";
    if (mkdir((root_ + "/socket").c_str(), 0700) != 0 || mkdir(results.c_str(), 0700) != 0) {
        ADD_FAILURE() << "mkdir in " << root_ << ": " << std::strerror(errno);
        return;
    }
    results_ = open(results.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (results_ < 0) {
        ADD_FAILURE() << results << ": " << std::strerror(errno);
    }
}

StandInDev::~StandInDev()
{
    if (results_ >= 0) {
        close(results_);
    }
    if (!root_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
}

std::string StandInDev::OnDisk(std::string_view devPath) const
{
    constexpr std::string_view kDev = "/dev";
    EXPECT_TRUE(devPath.starts_with(kDev)) << devPath;
    return root_ + std::string(devPath.substr(kDev.size()));
}

} // namespace cmdlink::test
