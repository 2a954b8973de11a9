// Connecting to a command server, receiving its result record and
// disconnecting.
#include <cerrno>
#include <cstring>
#include <string_view>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "checked/checked_internal.h"
#include "cmdlink/communication.h"
#include "communication_internal.h"
#include "log.h"
#include "posix/system_calls.h"
#include "record_text.h"
#include "result_file.h"

namespace cmdlink::communication {
namespace {

using posix::ErrnoText;

constexpr ServerEndpoint kAtServer{"CommunicationConnectServer", "/dev/socket/AT_COMMUNICATION_SERVER"};
constexpr ServerEndpoint kDciServer{"ConnectDciServer", "/dev/socket/DCI_COMMUNICATION_SERVER"};

// The address length covers the family, the path and its NUL, not the
// whole sockaddr_un.
constexpr socklen_t AddressLength(const ServerEndpoint &server)
{
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + server.path.size() + 1);
}
static_assert(sizeof(sockaddr_un) == 110 && offsetof(sockaddr_un, sun_path) == 2);
static_assert(AddressLength(kAtServer) == 38 && AddressLength(kDciServer) == 39);
static_assert(kDciServer.path.size() < sizeof(sockaddr_un::sun_path));

// Gathers one record, which a stream socket may deliver in parts. Returns
// the bytes received (0 when the peer ended the stream at once; fewer than
// a record when it ended it midway), or -1 when the receive failed.
ssize_t ReceiveRecord(int sock, CommunicationMessage &record)
{
    return posix::ReadWhole(reinterpret_cast<char *>(&record), sizeof record, [sock](char *at, size_t most) {
        return recvfrom(sock, at, most, 0, nullptr, nullptr);
    });
}

constexpr char kReturnValueError[] = "COMMONICATION:the return value error.";
static_assert(sizeof kReturnValueError - 1 == 37);

int IsRecvLenOk(int recvLen, uint32_t dataLen)
{
    if (recvLen == 0) {
        __android_log_print(kLogError, kClientTag, "%s: there is no data return\n", "IsRecvLenOk");
        return 0;
    }
    // A failed extraction (-1) must not pass for a dataLen of 0xFFFFFFFF.
    if (recvLen > 0 && static_cast<uint32_t>(recvLen) == dataLen) {
        __android_log_print(kLogError, kClientTag, "%s: all is ok, good luck!\n", "IsRecvLenOk");
        return 0;
    }
    __android_log_print(kLogError, kClientTag, "%s: recvLen = %d is not equal dataLen = %u\n", "IsRecvLenOk",
                        recvLen, dataLen);
    return -1;
}

int CheckCommuStatus(const CommunicationMessage &record, int recvLen, char *buf, int len)
{
    switch (record.ret) {
    case COMM_RET_OK:
        return IsRecvLenOk(recvLen, record.dataLen);
    case COMM_RET_FAIL:
        __android_log_print(kLogError, kClientTag, "%s: the command execute fail\n", "CheckCommuStatus");
        return -1;
    default: {
        const int rc = CopyTextPrefix(buf, len, kReturnValueError);
        __android_log_print(kLogError, kClientTag, "%s: %d is unknow result type, rc = %d\n",
                            "CheckCommuStatus", record.ret, rc);
        return -1;
    }
    }
}

} // namespace

int ConnectServer(const ServerEndpoint &server)
{
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    if (sock < 0) {
        __android_log_print(kLogError, kClientTag, "%s: create the socket fail\n", server.function);
        return -1;
    }
    sockaddr_un address{};
    cmdlink::checked::MemsetLocal(&address, sizeof address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    int rc = -1;
    if (server.path.size() < sizeof address.sun_path) {
        // The NUL comes from the zeroed address.
        cmdlink::checked::MemcpyLocal(address.sun_path, sizeof address.sun_path, server.path.data(),
                                      server.path.size());
        rc = posix::RetryOnInterrupt([&] {
            return connect(sock, reinterpret_cast<const sockaddr *>(&address), AddressLength(server));
        });
    } else {
        errno = ENAMETOOLONG;
    }
    if (rc >= 0) {
        return sock;
    }
    // The caller is left connect's errno, whatever logging and closing do.
    const int error = errno;
    ErrnoText reason;
    __android_log_print(kLogError, kClientTag, "%s: connect the server socket fail, the err is %s\n",
                        server.function, reason.Of(error));
    close(sock);
    errno = error;
    return -1;
}

int ReceiveReturn(int sock, char *buf, int len, const ResultFiles &files)
{
    if (sock < 0 || buf == nullptr || len <= 0) {
        __android_log_print(kLogError, kClientTag, "%s: parameters invalid, sock = %d, len = %d\n",
                            "CommunicationRecvReturn", sock, len);
        return -1;
    }
    CommunicationMessage record{};
    cmdlink::checked::MemsetLocal(&record, sizeof record, 0, sizeof record);
    const ssize_t received = ReceiveRecord(sock, record);
    if (received < 0) {
        ErrnoText reason;
        __android_log_print(kLogError, kClientTag, "%s: client receive the cmd fail, %s\n",
                            "CommunicationRecvReturn", reason.Of(errno));
        return -1;
    }
    if (received == 0) {
        // The record stays all zero and goes through the steps below.
        __android_log_print(kLogError, kClientTag, "%s: retry recv return zero\n", "CommunicationRecvReturn");
    } else if (static_cast<size_t>(received) < sizeof record) {
        // The peer ended the stream inside the record: what is missing may
        // be any field, the result data among them.
        __android_log_print(kLogError, kClientTag,
                            "%s: client receive the cmd fail, the record ends after %zd of %zu bytes\n",
                            "CommunicationRecvReturn", received, sizeof record);
        return -1;
    }
    DumpRecord("client received is :", record);
    const int recvLen = GetResultData(&record, buf, len, files);
    return CheckCommuStatus(record, recvLen, buf, len);
}

} // namespace cmdlink::communication

using namespace cmdlink::communication;

extern "C" int CommunicationConnectServer(void)
{
    return ConnectServer(kAtServer);
}

extern "C" int ConnectDciServer(void)
{
    return ConnectServer(kDciServer);
}

extern "C" int CommunicationRecvReturn(int sock, char *buf, int len)
{
    return ReceiveReturn(sock, buf, len, FixedResultFiles());
}

extern "C" int CommunicationDisconnectServer(int sock)
{
    return close(sock);
}
