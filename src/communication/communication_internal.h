// The internal forms of the exported connect, receive, extraction and dump
// calls, shared by the client and common units. They take the endpoints
// that the exported calls fix (the servers' socket paths and the
// result-file directory), so that tests can give them a socket pair or a
// temporary directory. Hidden and bound when the library is linked: a
// program's own definitions of the exported names cannot take over the
// library's calls.
#ifndef CMDLINK_SRC_COMMUNICATION_COMMUNICATION_INTERNAL_H
#define CMDLINK_SRC_COMMUNICATION_COMMUNICATION_INTERNAL_H

#include <string_view>

#include "checked/checked_internal.h"
#include "cmdlink/communication.h"
#include "result_file.h"

namespace cmdlink::communication {

// A command server as a connect call reaches it: the exported function's
// name, which its log lines carry, and the socket's path.
struct ServerEndpoint {
    const char *function;
    std::string_view path;
};

// CommunicationConnectServer and ConnectDciServer for any server. A path
// that does not fit sun_path with its NUL fails as connect would, with
// ENAMETOOLONG.
CMDLINK_HIDDEN int ConnectServer(const ServerEndpoint &server);

// CommunicationRecvReturn, with result files resolved below results.
CMDLINK_HIDDEN int ReceiveReturn(int sock, char *buf, int len, ResultDirectory results);

// GetCommunicationMessage, with result files resolved below results.
CMDLINK_HIDDEN int GetResultData(const CommunicationMessage *msg, char *buf, int bufferLen,
                                 ResultDirectory results);

// PrintCommunicationMessage.
CMDLINK_HIDDEN void DumpRecord(const char *title, const CommunicationMessage &msg);

} // namespace cmdlink::communication

#endif
