// A stand-in for the servers' part of /dev, so that the client's internal
// calls can be tested as any user, without a private /dev: a fresh
// temporary directory whose socket/ holds the servers' sockets and whose
// communication/ is the result-file directory, handed to the calls as an
// open descriptor. Records still name "/dev/communication/..."; OnDisk
// says where such a path lies here.
#ifndef CMDLINK_TESTS_COMMUNICATION_STAND_IN_DEV_H
#define CMDLINK_TESTS_COMMUNICATION_STAND_IN_DEV_H

#include <string>
#include <string_view>

#include "cmdlink/read_file.h"
#include "communication/communication_internal.h"
#include "communication/result_file.h"

namespace cmdlink::test {

class StandInDev {
public:
    StandInDev();
    ~StandInDev();
    StandInDev(const StandInDev &) = delete;
    StandInDev &operator=(const StandInDev &) = delete;

    // The directory that plays /dev.
    const std::string &Root() const { return root_; }
    // The two servers as the internal connect call takes them: the
    // exported function's name and a socket path here.
    communication::ServerEndpoint AtServer() const { return {"CommunicationConnectServer", atSocket_}; }
    communication::ServerEndpoint DciServer() const { return {"ConnectDciServer", dciSocket_}; }
    const std::string &AtSocket() const { return atSocket_; }
    const std::string &DciSocket() const { return dciSocket_; }
    // The result-file directory.
    communication::ResultDirectory ResultDirectory() const
    {
        return communication::ResultDirectory::Of(results_);
    }
    // Result files as the internal receive and extraction calls take them:
    // below the result-file directory, read by the companion's ReadFile.
    communication::ResultFiles
    Results(communication::Resolution resolution = communication::Resolution::kBest) const
    {
        return {ResultDirectory(), ReadFile, resolution};
    }
    // Where a path below /dev, as a record names it, lies here: "/dev/x"
    // is Root() + "/x".
    std::string OnDisk(std::string_view devPath) const;

private:
    std::string root_;
    std::string atSocket_;
    std::string dciSocket_;
    int results_ = -1;
};

} // namespace cmdlink::test

#endif
