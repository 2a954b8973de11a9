// Why a command failed, as far as the tool can find out: the system's
// reason and its symbolic name, the socket a connect went to and a hint of
// what to do, the state of a result file the library refused, and the
// library's own error texts, told apart from the server's data.
#ifndef CMDLINK_TOOLS_SEND_FAILURE_H
#define CMDLINK_TOOLS_SEND_FAILURE_H

#include <string>
#include <string_view>

#include "exchange.h"

namespace cmdlink::tools::send {

// The symbolic name of an errno value ("ENOENT"), or its number as text
// for one that the table lacks. Written here: glibc's strerrorname_np is
// not in bionic or musl.
std::string ErrnoName(int error);

// The server's socket.
const char *SocketPath(bool dci);

// The outcome of a connect that failed with error: the socket, the
// system's reason and, where one fits, a hint.
Outcome ConnectFailure(bool dci, int error);

// What the tool can find out, as the user, about the result file at path
// that the library did not read: it is missing, a directory on the way
// cannot be searched, it is no regular file, ... ("" when nothing is
// amiss that the tool can see); error is the errno behind it, or 0.
struct FileProblem {
    std::string text;
    int error = 0;
};
FileProblem ResultFileProblem(const std::string &path);

// The library's own error text at the start of data, which it writes
// into the caller's buffer when it refuses an answer ("" when data do not
// begin with one): those bytes are not the server's.
std::string_view LibraryText(std::string_view data);

// Moves a library text out of outcome.data into its message: data the
// server did not send are not shown as data.
void SeparateLibraryText(Outcome &outcome);

} // namespace cmdlink::tools::send

#endif
