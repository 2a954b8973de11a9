// Arbitrary received records through the record dump and the data
// extraction. Input: a 32-bit bufferLen selector in host byte order, then
// the record's bytes (a shorter record reads its missing tail as zeros,
// as a stream cut short does). Result-file paths are resolved below an
// empty directory of the target's own, so it runs as any user.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "cmdlink/communication.h"
#include "cmdlink/read_file.h"
#include "communication/communication_internal.h"

namespace {

constexpr int kLargestBuffer = 20000; // above every field, so cuts and whole copies both occur

// A directory that stays empty: made, opened and removed again, so that
// nothing can be created in it and nothing is left behind.
int EmptyDirectory()
{
    static const int directory = [] {
        char name[] = "/tmp/cmdlink-fuzz-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        const int fd = open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
        rmdir(name);
        if (fd < 0) {
            std::perror(name);
            std::abort();
        }
        return fd;
    }();
    return directory;
}

} // namespace

// The log sink expands every message in full, so each text argument is
// read to its NUL, as a real log would.
extern "C" __attribute__((visibility("default"))) int __android_log_print(int, const char *, const char *fmt,
                                                                          ...)
{
    char line[512];
    va_list args;
    va_start(args, fmt);
    const int length = std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    return length;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < sizeof(int32_t)) {
        return 0;
    }
    int32_t selector;
    std::memcpy(&selector, data, sizeof selector);
    data += sizeof selector;
    size -= sizeof selector;
    const int bufferLen = selector % (kLargestBuffer + 1); // negative and 0 included

    // Exactly one record and exactly bufferLen bytes on the heap: any read
    // or write beyond them is caught.
    auto *msg = static_cast<CommunicationMessage *>(std::calloc(1, sizeof(CommunicationMessage)));
    std::memcpy(msg, data, size < sizeof *msg ? size : sizeof *msg);
    const size_t room = bufferLen > 0 ? static_cast<size_t>(bufferLen) : 1;
    auto *buf = static_cast<char *>(std::malloc(room));
    std::memset(buf, 0xEE, room);

    PrintCommunicationMessage("fuzz", msg);
    const cmdlink::communication::ResultFiles files = {
        cmdlink::communication::ResultDirectory::Of(EmptyDirectory()), ReadFile};
    const int result = cmdlink::communication::GetResultData(msg, buf, bufferLen, files);

    // A count is never more than the buffer holds, and data carried in the
    // record come back as the record's own bytes.
    if (result < -1 || (result > 0 && result > bufferLen)) {
        std::abort();
    }
    if (result > 0 && msg->isSendData == DATA_SEND && msg->transmissionMode == TRANS_BY_BUFFER &&
        std::memcmp(buf, msg->buffer, static_cast<size_t>(result)) != 0) {
        std::abort();
    }
    std::free(buf);
    std::free(msg);
    return 0;
}
