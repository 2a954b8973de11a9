#include "exchange.h"

#include <cmdlink/communication.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "../common/errno_text.h"
#include "failure.h"

namespace cmdlink::tools::send {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRecordSize = sizeof(CommunicationMessage);

// Ends at the first NUL or at the field's full width, so a field filled without a terminator is
// not read past. The view points into the record and is valid only as long as the record is.
template <size_t N>
std::string_view FieldText(const char (&field)[N])
{
    return {field, strnlen(field, N)};
}

// Deduces the field's type from the record, so the same call serves an enum or an integer field of
// any width.
template <typename Field>
void Set(Field &field, int value)
{
    field = static_cast<Field>(value);
}

// The library's connect and send wait for ever and repeat a call that a
// signal interrupts (EINTR), so neither a socket time-out of the tool's
// nor a signal alone can end them. What ends them: the library's socket is
// the lowest free descriptor when the exchange starts (this thread opens
// nothing else before it, and the tool has no other thread), and at the
// deadline SIGALRM's handler makes that descriptor non-blocking; the call
// the signal interrupted, repeated by the library, then fails at once
// (EAGAIN on a full backlog or send buffer) or completes. Past the deadline
// the alarm repeats every 10 ms, so a signal that comes before the socket
// exists, or between two calls, is followed by one that finds it blocked.
//
// The descriptor, for the handler: a signal handler reaches nothing else.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
volatile sig_atomic_t gDeadlineSocket = -1;

extern "C" void OnDeadline(int /*signal*/)
{
    const int saved = errno;
    const int fd = gDeadlineSocket;
    struct stat info {};
    int type = 0;
    socklen_t length = sizeof type;
    // Only the library's stream socket: once it is closed the number may
    // be liblog's datagram socket to logd.
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode) &&
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) {
            fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        }
    }
    errno = saved;
}

// The alarm at the deadline, for the library's connect and send; disarmed,
// and SIGALRM's disposition restored, when it goes.
class DeadlineAlarm {
public:
    explicit DeadlineAlarm(double seconds)
    {
        if (seconds <= 0) {
            return;
        }
        // The number the library's socket will have: the lowest free one.
        const int next = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (next < 0) {
            return; // nor can the library make one
        }
        close(next);
        gDeadlineSocket = next;
        struct sigaction action {};
        action.sa_handler = OnDeadline;
        sigemptyset(&action.sa_mask);
        armed_ = sigaction(SIGALRM, &action, &previous_) == 0;
        const auto whole = static_cast<time_t>(seconds);
        itimerval timer{};
        timer.it_interval.tv_usec = 10000;
        timer.it_value.tv_sec = whole;
        timer.it_value.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(whole)) * 1e6);
        if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0) {
            timer.it_value.tv_usec = 1;
        }
        armed_ = armed_ && setitimer(ITIMER_REAL, &timer, nullptr) == 0;
    }
    ~DeadlineAlarm() { Disarm(); }
    DeadlineAlarm(const DeadlineAlarm &) = delete;
    DeadlineAlarm &operator=(const DeadlineAlarm &) = delete;

    void Disarm()
    {
        if (!armed_) {
            return;
        }
        armed_ = false;
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &previous_, nullptr);
        gDeadlineSocket = -1;
    }

private:
    bool armed_ = false;
    struct sigaction previous_ {};
};

// At most one of error and timedOut is set. With neither set and bytes below the record size, the
// server ended the stream.
struct Received {
    size_t bytes = 0;
    int error = 0; // errno of a failed receive
    bool timedOut = false;
};

// Reads the answer record until it is whole, the server ends the stream
// (or breaks it), or the deadline passes.
Received ReadAnswer(int sock, CommunicationMessage &record, std::optional<Clock::time_point> deadline)
{
    auto *into = reinterpret_cast<char *>(&record);
    Received got;
    while (got.bytes < kRecordSize) {
        // A negative time makes poll wait without limit, which is what no deadline means.
        int wait = -1;
        if (deadline) {
            // Rounded up so that the last fraction of a millisecond is still waited for: 0.4 ms
            // left becomes 1, where rounding down would give 0 and a time-out too early. A
            // deadline already passed is raised to 0, since a negative value would wait for ever;
            // poll then still reports bytes that have already arrived.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd ready{sock, POLLIN, 0};
        const int rc = poll(&ready, 1, wait);
        if (rc == 0) {
            got.timedOut = true;
            return got;
        }
        // A failed poll is passed on as n = -1, so its errno goes through the same test as that of
        // recv. MSG_DONTWAIT keeps recv from blocking past the deadline if nothing is there after
        // all; EAGAIN then leads back to poll with the time left worked out anew.
        const ssize_t n = rc < 0 ? -1 : recv(sock, into + got.bytes, kRecordSize - got.bytes, MSG_DONTWAIT);
        if (n > 0) {
            got.bytes += static_cast<size_t>(n);
        } else if (n == 0) {
            return got;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            got.error = errno;
            return got;
        }
    }
    return got;
}

// Reads errno on entry, so nothing that may change it can come between the failed call and this
// one.
[[noreturn]] void ThrowErrno(const char *what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// CommunicationRecvReturn on a stream that carries count bytes and ends.
// Both ends are in this thread, so the bytes must fit the pair's buffer
// at once (a record is far below its size): MSG_DONTWAIT turns a full
// buffer into an error instead of a deadlock.
int LibraryReceive(const char *bytes, size_t count, std::vector<char> &buffer, int maxBytes)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ThrowErrno("cannot hand the answer to the library");
    }
    size_t sent = 0;
    while (sent < count) {
        const ssize_t n = ::send(pair[1], bytes + sent, count - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<size_t>(n);
        } else if (errno != EINTR) {
            // close may overwrite errno, so the error of send is kept across both calls for
            // ThrowErrno.
            const int error = errno;
            close(pair[0]);
            close(pair[1]);
            errno = error;
            ThrowErrno("cannot hand the answer to the library");
        }
    }
    // Must come before the library reads: the closed end is what tells it that a short or empty
    // answer is over. Left open, it would have the library wait for bytes that nobody sends.
    close(pair[1]);
    const int rc = CommunicationRecvReturn(pair[0], buffer.data(), maxBytes);
    close(pair[0]);
    return rc;
}

// The size of the regular file at path, if there is one.
std::optional<off_t> FileSize(const std::string &path)
{
    // lstat, so a symbolic link counts as no regular file even if it points to one.
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return info.st_size;
}

// Drops trailing zeros for messages: 10 gives "10" and 0.5 gives "0.5", where std::to_string would
// give "10.000000".
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Why the library refused a whole answer whose status was not fail. The
// library reads a result file it accepts and deletes it, fitting or not:
// a file that is still there was refused.
Outcome Refusal(const CommunicationMessage &record, const std::string &server, int maxBytes,
                std::optional<off_t> fileBefore, bool fileGone)
{
    const auto bad = [](std::string message) {
        return Outcome{Status::kBadAnswer, std::move(message), {}, 0};
    };
    const auto tooLarge = [maxBytes](size_t bytes, size_t need, const char *where) {
        return Outcome{Status::kTooLarge,
                       "the result data (" + std::to_string(bytes) + " bytes" + where +
                           ") do not fit --max-bytes " + std::to_string(maxBytes) +
                           "; they need --max-bytes " + std::to_string(need),
                       {},
                       0};
    };
    const std::string answer = "the " + server + "'s answer";
    if (record.ret != COMM_RET_OK) {
        return bad(answer + " has status " + std::to_string(record.ret) + ", neither ok (" +
                   std::to_string(COMM_RET_OK) + ") nor fail (" + std::to_string(COMM_RET_FAIL) + ")");
    }
    if (record.isSendData != DATA_SEND && record.isSendData != NO_DATA_SEND) {
        return bad(answer + " has isSendData " + std::to_string(record.isSendData) +
                   ", neither DATA_SEND (1) nor NO_DATA_SEND (2)");
    }
    if (record.isSendData == DATA_SEND && record.transmissionMode == TRANS_BY_BUFFER) {
        const size_t carried = FieldText(record.buffer).size();
        if (carried > static_cast<size_t>(maxBytes)) {
            return tooLarge(carried, carried, "");
        }
        return bad(answer + " states " + std::to_string(record.dataLen) + " bytes of data and carries " +
                   std::to_string(carried));
    }
    if (record.isSendData == DATA_SEND && record.transmissionMode == TRANS_BY_FILE) {
        const std::string path(FieldText(record.path));
        if (!fileBefore || !fileGone) {
            // What the user could not reach is what the library could not.
            const FileProblem problem = ResultFileProblem(path);
            Outcome unread = bad("the library did not read the result file '" + path + "' that the " +
                                 server + " named" + (problem.text.empty() ? "" : ": " + problem.text));
            unread.error = problem.error;
            return unread;
        }
        const auto size = static_cast<size_t>(*fileBefore);
        if (size >= static_cast<size_t>(maxBytes)) {
            return tooLarge(size, size + 1, ", in a result file");
        }
        return bad(answer + " states " + std::to_string(record.dataLen) +
                   " bytes of data and its file holds " + std::to_string(size));
    }
    if (record.isSendData == DATA_SEND) {
        return bad(answer + " has transmissionMode " + std::to_string(record.transmissionMode) +
                   ", neither TRANS_BY_BUFFER (1) nor TRANS_BY_FILE (2)");
    }
    return bad("the library refused the " + server + "'s answer");
}

Outcome Converse(const Request &request, std::vector<char> &buffer)
{
    const std::string server = request.dci ? "DCI server" : "AT server";
    // The library waits for ever; the deadline, over the whole exchange,
    // is the tool's.
    std::optional<Clock::time_point> deadline;
    if (request.timeoutSeconds > 0) {
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(request.timeoutSeconds));
    }
    const auto late = [&deadline] { return deadline && Clock::now() >= *deadline; };
    const std::string within = " within " + Number(request.timeoutSeconds) + " s";
    DeadlineAlarm alarm(request.timeoutSeconds);
    const int sock = request.dci ? ConnectDciServer() : CommunicationConnectServer();
    const int connectError = errno;
    if (late()) {
        if (sock >= 0) {
            CommunicationDisconnectServer(sock);
        }
        return {Status::kTimeOut, "no connection to the " + server + within, {}, 0};
    }
    if (sock < 0) {
        return ConnectFailure(request.dci, connectError);
    }
    CommunicationMessage command{};
    Set(command.ret, COMM_RET_NOT_SET);
    std::memcpy(command.target, request.target.c_str(), request.target.size() + 1);
    std::memcpy(command.command, request.command.c_str(), request.command.size() + 1);
    Set(command.isSendData, NO_DATA_SEND);
    Set(command.transmissionMode, TRANS_BY_BUFFER);
    const bool sent = CommunicationSendCmd(sock, &command) == static_cast<int>(kRecordSize);
    const int sendError = errno;
    alarm.Disarm();
    if (!sent) {
        CommunicationDisconnectServer(sock);
        if (late()) {
            return {Status::kTimeOut, "the " + server + " took no command" + within, {}, 0};
        }
        Outcome notTaken{
            Status::kNotTaken, "the " + server + " took no command: " + ErrnoText(sendError), {}, 0};
        notTaken.error = sendError;
        return notTaken;
    }

    CommunicationMessage record{};
    const Received got = ReadAnswer(sock, record, deadline);
    CommunicationDisconnectServer(sock);
    if (got.timedOut) {
        return {Status::kTimeOut,
                got.bytes == 0 ? "no answer from the " + server + within
                               : "the answer from the " + server + " did not arrive in time",
                {},
                0};
    }

    const bool whole = got.bytes == kRecordSize;
    std::optional<off_t> fileBefore;
    std::string path;
    if (whole && record.isSendData == DATA_SEND && record.transmissionMode == TRANS_BY_FILE) {
        path = FieldText(record.path);
        fileBefore = FileSize(path);
    }
    const int rc =
        LibraryReceive(reinterpret_cast<const char *>(&record), got.bytes, buffer, request.maxBytes);
    const std::string reason = got.error != 0 ? " (" + ErrnoText(got.error) + ")" : "";
    if (got.bytes == 0) {
        Outcome none{
            Status::kNoAnswer, "the " + server + " closed the connection without answering" + reason, {}, 0};
        none.error = got.error;
        return none;
    }
    if (!whole) {
        Outcome cut{Status::kCutShort,
                    "the answer from the " + server + " ended after " + std::to_string(got.bytes) + " of " +
                        std::to_string(kRecordSize) + " bytes" + reason,
                    {},
                    0};
        cut.error = got.error;
        return cut;
    }
    if (rc == 0) {
        return {};
    }
    if (record.ret == COMM_RET_FAIL) {
        return {Status::kCommandFailed, "the command failed", {}, 0};
    }
    return Refusal(record, server, request.maxBytes, fileBefore, fileBefore && !FileSize(path));
}

} // namespace

const char *StatusName(Status status)
{
    switch (status) {
    case Status::kOk:
        return "ok";
    case Status::kCommandFailed:
        return "command-failed";
    case Status::kNoAnswer:
        return "no-answer";
    case Status::kCutShort:
        return "cut-short";
    case Status::kTooLarge:
        return "too-large";
    case Status::kBadAnswer:
        return "bad-answer";
    case Status::kNotUtf8:
        return "not-utf8";
    case Status::kTimeOut:
        return "time-out";
    case Status::kCouldNotConnect:
        return "could-not-connect";
    case Status::kNotTaken:
        return "not-taken";
    case Status::kUsage:
        return "usage";
    }
    // Reached only by a value outside the enumerators; leaving out a default lets the compiler
    // warn when a new status has no name.
    return "?";
}

// The default takes in every status where an exchange took place but gave no usable result, such
// as a failed command or a cut-short answer. A status added later also ends up there unless it
// gets its own case.
int ExitCodeOf(Status status)
{
    switch (status) {
    case Status::kOk:
        return kExitOk;
    case Status::kUsage:
        return kExitUsage;
    case Status::kCouldNotConnect:
    case Status::kNotTaken:
        return kExitNoConnection;
    case Status::kTimeOut:
        return kExitTimeout;
    default:
        return kExitFailed;
    }
}

Outcome Exchange(const Request &request)
{
    const auto start = Clock::now();
    // + 1: the NUL that ends the data; the library appends none.
    std::vector<char> buffer(static_cast<size_t>(request.maxBytes) + 1, '\0');
    Outcome outcome = Converse(request, buffer);
    outcome.data.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    SeparateLibraryText(outcome);
    outcome.elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return outcome;
}

} // namespace cmdlink::tools::send
