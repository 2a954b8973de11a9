// The parts shared by both servers' exchanges: the record dump, the
// extraction of the result data, and sending a command record.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sys/socket.h>
#include <unistd.h>

#include "checked/checked_internal.h"
#include "cmdlink/communication.h"
#include "cmdlink/read_file.h"
#include "communication_internal.h"
#include "log.h"
#include "posix/system_calls.h"
#include "record_text.h"
#include "result_file.h"
#include "result_path.h"

namespace cmdlink::communication {
namespace {

constexpr char kDumpOpening[] = "------------------------------message---------------------------------\n";
constexpr char kDumpClosing[] = "----------------------------------------------------------------------\n";
static_assert(sizeof kDumpOpening == 30 + 7 + 33 + 2 && sizeof kDumpClosing == 70 + 2);

// Each text field is printed with its length as the precision: a field
// that a peer sent without a NUL is printed whole, and nothing past it is
// read or copied.
#define CMDLINK_DUMP_FORMAT                                                    \
    "------------------------------message---------------------------------\n" \
    "%s:\n"                                                                    \
    "       ret = %d (1:COMM_RET_NOT_SET, 2:COMM_RET_OK, 3:COMM_RET_FAIL),\n"  \
    "       target = %.*s,\n"                                                  \
    "       command = %.*s,\n"                                                 \
    "       isSendData = %d,(1:DATA_SEND, 2:NO_DATA_SEND)\n"                   \
    "       dataLen = %d,\n"                                                   \
    "       transmissionMode = %d,(1:TRANS_BY_BUFFER, ,2:TRANS_BY_FILE)\n"     \
    "       path = %.*s,\n"                                                    \
    "       buffer = %.*s\n"                                                   \
    "----------------------------------------------------------------------\n"

constexpr std::string_view kDumpFormat = CMDLINK_DUMP_FORMAT;
static_assert(kDumpFormat.starts_with(kDumpOpening) && kDumpFormat.ends_with(kDumpClosing));

// A field's text as "%.*s" takes it: its length, then the field.
template <size_t N>
int Precision(const char (&field)[N])
{
    return static_cast<int>(FieldTextLength(field));
}

} // namespace

void DumpRecord(const char *title, const CommunicationMessage &msg)
{
    __android_log_print(kLogError, kCommonTag, CMDLINK_DUMP_FORMAT, title, msg.ret, Precision(msg.target),
                        msg.target, Precision(msg.command), msg.command, msg.isSendData,
                        static_cast<int>(msg.dataLen), msg.transmissionMode, Precision(msg.path), msg.path,
                        Precision(msg.buffer), msg.buffer);
}
#undef CMDLINK_DUMP_FORMAT

namespace {

constexpr char kSendTypeError[] = "COMMONICATION:the ret data send type error.";
constexpr char kTransferModeError[] = "COMMONICATION:the tranfer mode error.";
static_assert(sizeof kSendTypeError - 1 == 43 && sizeof kTransferModeError - 1 == 37);

void LogMemcpyFail(const char *step, int rc)
{
    __android_log_print(kLogError, kCommonTag, "%s: memcpy_s fail, rc = %d\n", step, rc);
}

template <size_t N>
int CopyErrorText(const char *step, char *buf, int bufferLen, const char (&text)[N])
{
    const int rc = CopyTextPrefix(buf, bufferLen, text);
    if (rc != SEC_OK) {
        LogMemcpyFail(step, rc);
    }
    return -1;
}

int GetDataFromBuff(const CommunicationMessage &msg, char *buf, int bufferLen)
{
    const size_t textLength = FieldTextLength(msg.buffer);
    const size_t room = static_cast<size_t>(bufferLen);
    const size_t count = textLength < room ? textLength : room;
    const int rc = cmdlink::checked::MemcpyLocal(buf, room, msg.buffer, count);
    if (rc != SEC_OK) {
        LogMemcpyFail("GetDataFromBuff", rc);
        return -1;
    }
    return static_cast<int>(count);
}

// Logs the path, then tells whether it may be read and deleted. A path
// without a NUL in its field names nothing the peer could have meant.
bool IsPathValid(const CommunicationMessage &msg)
{
    __android_log_print(kLogDebug, kCommonTag, "%s: the path is (%.*s)\n", "IsPathValid", Precision(msg.path),
                        msg.path);
    return FieldHasNul(msg.path) && IsResultPathAllowed(msg.path);
}

// Reads the result file through files.reader, once the path has been
// resolved below the directory and found to name a regular file with one
// link on the directory's mount; null when it does not, or when the reader
// fails. The file is then removed, whatever the reader returned, while its
// entry still names the file that was checked. Data read while the entry
// was swapped for another file are not that file's: they are dropped.
//
// Not under UBSan's check of indirect calls (clang's -fsanitize=function),
// whose handler lives in the C++ part of its run time, which C programs
// that link the library do not bring.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
char *
ReadResultFile(const char *path, const ResultFiles &files, uint32_t *recvLen)
{
    ResultFile file;
    if (!file.Open(path, files.directory, files.resolution)) {
        return nullptr;
    }
    // Below /dev/communication the record's path is the reader's; below
    // another directory the record's path names nothing, and the handle's
    // does.
    char throughHandle[64 + sizeof(CommunicationMessage::path)];
    const char *readerPath = path;
    if (!files.directory.IsFixed()) {
        if (!file.PathThroughDirectory(throughHandle, sizeof throughHandle)) {
            return nullptr;
        }
        readerPath = throughHandle;
    }
    char *recvData = files.reader(readerPath, recvLen);
    // Result files are used once, whether or not they could be read.
    if (!file.RemoveIfUnchanged()) {
        free(recvData);
        return nullptr;
    }
    return recvData;
}

int GetDataFromFile(const CommunicationMessage &msg, char *buf, int bufferLen, const ResultFiles &files)
{
    if (!IsPathValid(msg)) {
        __android_log_print(kLogError, kCommonTag, "%s:the path is not valid\n", "GetDataFromFile");
        return -1;
    }
    uint32_t recvLen = 0;
    char *recvData = ReadResultFile(msg.path, files, &recvLen);
    if (recvData == nullptr) {
        __android_log_print(kLogError, kCommonTag, "%s:get the revc_data fail\n", "GetDataFromFile");
        return -1;
    }
    __android_log_print(kLogDebug, kCommonTag, "%s: the recvData is %s, the length is %zu\n",
                        "GetDataFromFile", recvData, strlen(recvData));
    // Unlike data carried in the record, which are cut to buf, file data
    // that would fill buf are refused.
    if (recvLen >= static_cast<uint32_t>(bufferLen)) {
        __android_log_print(kLogError, kCommonTag, "%s: recvLen invalid, recvData is %s", "GetDataFromFile",
                            recvData);
        free(recvData);
        return -1;
    }
    const int rc = cmdlink::checked::MemcpyLocal(buf, static_cast<size_t>(bufferLen), recvData, recvLen);
    free(recvData);
    if (rc != SEC_OK) {
        LogMemcpyFail("GetDataFromFile", rc);
        return -1;
    }
    return static_cast<int>(recvLen);
}

int GetTransData(const CommunicationMessage &msg, char *buf, int bufferLen, const ResultFiles &files)
{
    switch (msg.transmissionMode) {
    case TRANS_BY_BUFFER:
        return GetDataFromBuff(msg, buf, bufferLen);
    case TRANS_BY_FILE:
        return GetDataFromFile(msg, buf, bufferLen, files);
    default:
        __android_log_print(kLogError, kCommonTag, "%s: the transmissionMode = %d type error\n",
                            "GetTransData", msg.transmissionMode);
        return CopyErrorText("GetTransData", buf, bufferLen, kTransferModeError);
    }
}

// Linux ignores both flags on UNIX stream sockets; the servers expect
// exactly this flags word.
constexpr int kSendFlags = MSG_CONFIRM | MSG_DONTROUTE;
static_assert(kSendFlags == 0x804);

} // namespace

ResultFiles FixedResultFiles()
{
    return {ResultDirectory::Fixed(), ReadFile};
}

int GetResultData(const CommunicationMessage *msg, char *buf, int bufferLen, const ResultFiles &files)
{
    if (msg == nullptr || buf == nullptr || bufferLen <= 0) {
        __android_log_print(kLogError, kCommonTag, "%s: parameters invalid, bufferLen %d\n",
                            "GetCommunicationMessage", bufferLen);
        return -1;
    }
    switch (msg->isSendData) {
    case NO_DATA_SEND:
        __android_log_print(kLogDebug, kCommonTag, "%s: there is no data return\n",
                            "GetCommunicationMessage");
        return 0;
    case DATA_SEND:
        return GetTransData(*msg, buf, bufferLen, files);
    default:
        __android_log_print(kLogError, kCommonTag, "%s: isSendData %d invalid\n", "GetCommunicationMessage",
                            msg->isSendData);
        return CopyErrorText("GetCommunicationMessage", buf, bufferLen, kSendTypeError);
    }
}

} // namespace cmdlink::communication

using namespace cmdlink::communication;

extern "C" void PrintCommunicationMessage(const char *title, const CommunicationMessage *msg)
{
    DumpRecord(title, *msg);
}

extern "C" int GetCommunicationMessage(const CommunicationMessage *msg, char *buf, int bufferLen)
{
    return GetResultData(msg, buf, bufferLen, FixedResultFiles());
}

extern "C" int CommunicationSendCmd(int sock, const CommunicationMessage *msg)
{
    // A stream socket may take the record in parts (a full send buffer, a
    // signal after some bytes went out): send until all of it has gone.
    const auto *bytes = reinterpret_cast<const unsigned char *>(msg);
    size_t sent = 0;
    while (sent < sizeof(CommunicationMessage)) {
        const ssize_t n = cmdlink::posix::RetryOnInterrupt([&] {
            return sendto(sock, bytes + sent, sizeof(CommunicationMessage) - sent, kSendFlags, nullptr, 0);
        });
        if (n < 0) {
            return -1;
        }
        sent += static_cast<size_t>(n);
    }
    return static_cast<int>(sent);
}
