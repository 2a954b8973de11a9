// One command exchange with a command server through the library's
// exported functions, and what became of it, told apart as far as the
// answer record shows.
#ifndef CMDLINK_TOOLS_SEND_EXCHANGE_H
#define CMDLINK_TOOLS_SEND_EXCHANGE_H

#include <string>

namespace cmdlink::tools::send {

// Exit codes; --help and the man page list them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoConnection = 3;
inline constexpr int kExitTimeout = 4;

// What became of one command; StatusName gives the --json name.
enum class Status {
    kOk,
    kCommandFailed,   // the server's status was COMM_RET_FAIL
    kNoAnswer,        // the server ended the connection before any byte of an answer
    kCutShort,        // it ended the connection inside the answer record
    kTooLarge,        // the result data do not fit --max-bytes
    kBadAnswer,       // the answer breaks the protocol: status, fields, length, result file
    kNotUtf8,         // a success whose data --json cannot carry as text
    kTimeOut,         // no connection, command sent or whole answer by the deadline
    kCouldNotConnect, // no server listens
    kNotTaken,        // the command record did not go out whole
    kUsage,           // a line of --file that cannot be a command
};
const char *StatusName(Status status);
int ExitCodeOf(Status status);

struct Request {
    bool dci = false;
    std::string target;         // fits the record's field
    std::string command;        // fits the record's field, no NUL
    double timeoutSeconds = 10; // 0: no deadline
    int maxBytes = 65536;       // the buffer handed to the library
};

struct Outcome {
    Status status = Status::kOk;
    std::string message; // for every status but kOk
    std::string data;    // the buffer up to its first NUL, also after a failure
    double elapsedMs = 0;
    int error = 0;           // the errno behind the failure, 0 when none
    std::string socket = {}; // the server's socket, when the connect failed
    std::string hint = {};   // what to try, where something fits
};

// Connects, sends the command and receives the answer, all of it within
// the deadline (the library's connect and send too: exchange.cpp says
// how). The answer record is read from the server here and handed to
// CommunicationRecvReturn as it came, through a local socket pair that
// ends where the server's stream ended; so the tool knows how much came
// and what the record says, and the library does all it does with an
// answer. Throws std::system_error when no socket pair can be made.
Outcome Exchange(const Request &request);

} // namespace cmdlink::tools::send

#endif
