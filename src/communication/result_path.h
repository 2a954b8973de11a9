// Which result-file paths a peer may name. The path decides what is read
// and then deleted, so it must stay inside the result-file directory.
#ifndef CMDLINK_SRC_COMMUNICATION_RESULT_PATH_H
#define CMDLINK_SRC_COMMUNICATION_RESULT_PATH_H

#include <string_view>

namespace cmdlink::communication {

inline constexpr char kResultDirectoryPath[] = "/dev/communication";
inline constexpr std::string_view kResultDirectory = kResultDirectoryPath;

// The directory itself, or a path below it with no ".." component.
constexpr bool IsResultPathAllowed(std::string_view path)
{
    if (!path.starts_with(kResultDirectory)) {
        return false;
    }
    std::string_view rest = path.substr(kResultDirectory.size());
    if (rest.empty()) {
        return true;
    }
    if (rest.front() != '/') {
        return false; // "/dev/communicationX" is another name
    }
    while (!rest.empty()) {
        rest.remove_prefix(1); // the '/' before each component
        const std::string_view component = rest.substr(0, rest.find('/'));
        if (component == "..") {
            return false;
        }
        rest.remove_prefix(component.size());
    }
    return true;
}

static_assert(kResultDirectory.size() == 18);
static_assert(IsResultPathAllowed("/dev/communication"));
static_assert(IsResultPathAllowed("/dev/communication/"));
static_assert(IsResultPathAllowed("/dev/communication/at_result"));
static_assert(IsResultPathAllowed("/dev/communication/sub/./..x/x..//y"));
static_assert(!IsResultPathAllowed(""));
static_assert(!IsResultPathAllowed("/dev/communicatio"));
static_assert(!IsResultPathAllowed("/dev/communications/x"));
static_assert(!IsResultPathAllowed("/dev/communication/.."));
static_assert(!IsResultPathAllowed("/dev/communication/../etc/passwd"));
static_assert(!IsResultPathAllowed("/dev/communication/a/../../x"));
static_assert(!IsResultPathAllowed("/dev/communication//.."));
static_assert(!IsResultPathAllowed("/dev/communication/a/.."));
static_assert(!IsResultPathAllowed("dev/communication/x"));

} // namespace cmdlink::communication

#endif
