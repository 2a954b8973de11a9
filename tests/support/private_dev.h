// The servers' fixed paths. Tests that use them run inside scripts/devns,
// whose private /dev starts with empty /dev/socket and /dev/communication,
// so the tests own these paths and leave the host's alone.
#ifndef CMDLINK_TESTS_SUPPORT_PRIVATE_DEV_H
#define CMDLINK_TESTS_SUPPORT_PRIVATE_DEV_H

#include <sys/un.h>

namespace cmdlink::test {

inline constexpr char kAtSocket[] = "/dev/socket/AT_COMMUNICATION_SERVER";
inline constexpr char kDciSocket[] = "/dev/socket/DCI_COMMUNICATION_SERVER";
inline constexpr char kResultDirectory[] = "/dev/communication";

// A UNIX-domain address for path (cut to fit sun_path).
sockaddr_un UnixAddress(const char *path);
// A stream socket connected to path, or -1.
int ConnectTo(const char *path);
// Whether something accepts connections on path.
bool Accepts(const char *path);
// Removes every file left in kResultDirectory.
void RemoveResultFiles();

} // namespace cmdlink::test

#endif
