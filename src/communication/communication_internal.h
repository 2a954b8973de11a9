// The internal forms of the exported connect, receive, extraction and dump
// calls, shared by the client and common units. They take the endpoints
// that the exported calls fix (the servers' socket paths and the
// result-file directory), so that tests can give them a socket pair or a
// temporary directory. Hidden and bound when the library is linked: a
// program's own definitions of the exported names cannot take over the
// library's calls.
#ifndef CMDLINK_SRC_COMMUNICATION_COMMUNICATION_INTERNAL_H
#define CMDLINK_SRC_COMMUNICATION_COMMUNICATION_INTERNAL_H

#include <cstdint>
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

// What reads a result file's data, with ReadFile's contract
// (cmdlink/read_file.h): a new NUL-terminated malloc buffer, its length
// through length; null when the file cannot be read.
using ResultReader = char *(*)(const char *path, uint32_t *length);

// Where result files are found, and what reads them. The exported calls
// resolve below /dev/communication itself and hand ReadFile the record's
// path. Below any other directory (tests), the reader is handed a path
// through the library's own handle on the file's directory,
// "/proc/self/fd/N/NAME", so that it reads the entry that was checked.
struct ResultFiles {
    ResultDirectory directory;
    ResultReader reader;
    Resolution resolution = Resolution::kBest;
};

// CommunicationRecvReturn, with result files as files says.
CMDLINK_HIDDEN int ReceiveReturn(int sock, char *buf, int len, const ResultFiles &files);

// GetCommunicationMessage, with result files as files says.
CMDLINK_HIDDEN int GetResultData(const CommunicationMessage *msg, char *buf, int bufferLen,
                                 const ResultFiles &files);

// The exported calls' result files: /dev/communication, read by ReadFile.
CMDLINK_HIDDEN ResultFiles FixedResultFiles();

// PrintCommunicationMessage.
CMDLINK_HIDDEN void DumpRecord(const char *title, const CommunicationMessage &msg);

} // namespace cmdlink::communication

#endif
