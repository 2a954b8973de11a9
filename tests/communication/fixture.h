// The common frame of the communication tests.
#ifndef CMDLINK_TESTS_COMMUNICATION_FIXTURE_H
#define CMDLINK_TESTS_COMMUNICATION_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log_lines.h"
#include "scripted_server.h"
#include "stand_in_dev.h"
#include "support/io.h"

namespace cmdlink::test {

// Every case starts with an empty log and a stand-in /dev of its own, and
// must end with the descriptors it started with.
class CommunicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TakeLogLines();
        fdsBefore_ = OpenDescriptors();
    }
    void TearDown() override { EXPECT_EQ(OpenDescriptors(), fdsBefore_) << "descriptor leaked"; }

    const StandInDev &Dev() const { return dev_; }

private:
    StandInDev dev_;
    size_t fdsBefore_ = 0;
};

// A caller's buffer, pre-filled with a sentinel that every byte not
// written must keep.
inline constexpr char kSentinel = '\xEE';
inline std::vector<char> SentinelBuffer(int len)
{
    return std::vector<char>(static_cast<size_t>(len), kSentinel);
}
// What such a buffer must hold: written from offset 0, the sentinel behind.
inline std::vector<char> Expected(const std::string &written, int len)
{
    std::vector<char> bytes = SentinelBuffer(len);
    std::copy(written.begin(), written.end(), bytes.begin());
    return bytes;
}

} // namespace cmdlink::test

#endif
