#include "worker.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>

#include "../common/errno_text.h"
#include "byte_texts.h"

namespace cmdlink::tools {

namespace {

constexpr int kMaxEvents = 64;
// An answer cut before this offset lacks part of the path field.
constexpr size_t kPathFieldEnd = offsetof(CommunicationMessage, path) + sizeof(CommunicationMessage::path);

// What the connection waits for: kReading for record bytes, kDelaying for the rule's delay to
// pass, kWriting for room in the socket, kPausing for the pause between two pieces to pass.
enum class Phase {
    kReading,
    kDelaying,
    kWriting,
    kPausing,
};

} // namespace

// One accepted connection. Closing it (destroying it) also takes it out of
// the epoll set, removes a result file that never reached the client and
// gives its place back to the gate.
struct Worker::Connection {
    Connection(int accepted, Endpoint on, AcceptGate &slots, Clock::time_point recordDue)
        : fd(accepted), endpoint(on), gate(slots), recordDeadline(recordDue)
    {
    }
    ~Connection()
    {
        if (!resultFile.empty()) {
            unlink(resultFile.c_str());
        }
        close(fd);
        gate.Release();
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    int fd;
    Endpoint endpoint;
    AcceptGate &gate;
    Clock::time_point recordDeadline; // the whole command record by then
    Phase phase = Phase::kReading;
    uint32_t events = 0; // registered with epoll, when registered
    bool registered = false;
    std::multimap<Clock::time_point, Connection *>::iterator timer;
    bool timed = false;
    std::list<Connection *>::iterator readingEntry; // in reading_ while reading
    bool reading = false;
    // 0 until a record is taken as a command; Drop relies on this to tell whether there is
    // anything to report.
    uint64_t seq = 0;
    ReceivedCommand command;
    std::shared_ptr<const RuleSet> rules; // holds rule, whatever reloads come meanwhile
    const Rule *rule = nullptr;
    size_t got = 0;
    size_t sent = 0;
    size_t limit = sizeof(CommunicationMessage); // bytes of the answer to send
    // Bytes sent between two pauses; the default is the whole record, so there is no pause.
    size_t piece = sizeof(CommunicationMessage);
    std::string resultFile; // written but not yet handed over
    unsigned char in[sizeof(CommunicationMessage)];
    CommunicationMessage out;
};

Worker::Worker(const WorkerShared &shared) : shared_(shared), handed_(shared.resultFileTimeout) {}

// The connections are destroyed while the epoll descriptor is still open, and timers_ is emptied
// first so that it never points to a destroyed one.
Worker::~Worker()
{
    timers_.clear();
    live_.clear();
    if (epoll_ >= 0) {
        close(epoll_);
    }
}

std::string Worker::Init(const std::vector<std::unique_ptr<Listener>> &listeners, int stopFd)
{
    listeners_ = &listeners;
    stopFd_ = stopFd;
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
        return ErrnoMessage("epoll_create1");
    }
    epoll_event event{};
    event.events = EPOLLIN; // level-triggered and never read: wakes every worker
    // Events are told apart by pointer: this address means stop, a listener's address means
    // accept, and anything else is a Connection.
    event.data.ptr = &stopFd_;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, stopFd_, &event) != 0) {
        return ErrnoMessage("epoll_ctl");
    }
    return WatchListeners();
}

void Worker::Run()
{
    epoll_event events[kMaxEvents];
    for (;;) {
        const int n = epoll_wait(epoll_, events, kMaxEvents, Timeout());
        if (n < 0 && errno != EINTR) {
            shared_.reporter.Log(ErrnoMessage("epoll_wait"), true);
            return;
        }
        // Connections first, listeners after: an accept at the limit may
        // close another connection (CloseIdlest), whose event later in
        // this batch would then name a freed connection.
        const Listener *ready[kMaxEvents];
        int readyCount = 0;
        for (int i = 0; i < n; ++i) {
            void *ptr = events[i].data.ptr;
            if (ptr == &stopFd_) {
                return;
            }
            if (const Listener *listener = FindListener(ptr)) {
                ready[readyCount++] = listener;
            } else {
                OnEvent(static_cast<Connection *>(ptr), events[i].events);
            }
        }
        for (int i = 0; i < readyCount; ++i) {
            Accept(*ready[i]);
        }
        Expire();
        const auto now = Clock::now();
        for (const std::string &path : handed_.RemoveDue(now)) {
            shared_.reporter.Log("removed " + path + ", which the client had not collected within " +
                                 std::to_string(shared_.resultFileTimeout.count() / 1000) + " s");
        }
        ResumeAcceptingWhenDue(now);
    }
}

void Worker::Adopt(int fd, Endpoint endpoint)
{
    auto owned =
        std::make_unique<Connection>(fd, endpoint, shared_.gate, Clock::now() + shared_.recordTimeout);
    Connection *connection = owned.get();
    live_.emplace(connection, std::move(owned));
    connection->readingEntry = reading_.insert(reading_.end(), connection);
    connection->reading = true;
    // The client usually sent its record before we got here.
    Read(connection);
}

bool Worker::CloseIdlest()
{
    if (reading_.empty()) {
        return false;
    }
    Connection *idlest = reading_.front();
    if (idlest->got == 0) {
        Discard(idlest);
    } else {
        Received(idlest); // answered as short, as at its deadline
    }
    return true;
}

void Worker::Stirred(Connection *connection)
{
    if (connection->reading) {
        reading_.splice(reading_.end(), reading_, connection->readingEntry);
    }
}

void Worker::DoneReading(Connection *connection)
{
    if (connection->reading) {
        reading_.erase(connection->readingEntry);
        connection->reading = false;
    }
}

void Worker::OnEvent(Connection *connection, uint32_t events)
{
    switch (connection->phase) {
    case Phase::kReading:
        Read(connection);
        break;
    case Phase::kWriting:
        Write(connection);
        break;
    case Phase::kDelaying:
    case Phase::kPausing:
        // epoll reports these two even when no events were asked for. The reading and writing
        // phases need no such check, because recv or send meets the condition itself.
        if ((events & (EPOLLHUP | EPOLLERR)) != 0) {
            Drop(connection, "the client closed the connection before the answer");
        }
        break;
    }
}

void Worker::Read(Connection *connection)
{
    for (;;) {
        const size_t want = sizeof(connection->in) - connection->got;
        const ssize_t n = recv(connection->fd, connection->in + connection->got, want, 0);
        if (n > 0) {
            connection->got += static_cast<size_t>(n);
            if (connection->got == sizeof(connection->in)) {
                Received(connection);
                return;
            }
            Stirred(connection);
        } else if (n == 0) {
            if (connection->got == 0) {
                Discard(connection); // connected and left without a word
            } else {
                Received(connection);
            }
            return;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            Want(connection, EPOLLIN, connection->recordDeadline);
            return;
        } else if (errno != EINTR) {
            Discard(connection);
            return;
        }
    }
}

void Worker::Received(Connection *connection)
{
    DoneReading(connection);
    connection->command = DecodeCommand(connection->endpoint, connection->in, connection->got);
    connection->seq = shared_.commands.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!connection->command.problem.empty()) {
        const AnswerSummary summary =
            BuildFailure("cmdlink-server: " + connection->command.problem, connection->out);
        shared_.reporter.Report({connection->seq, &connection->command, nullptr, &summary, {}});
        StartWriting(connection);
        return;
    }
    connection->rules = shared_.rules.Get();
    connection->rule = &connection->rules->Match(connection->endpoint, connection->command.target,
                                                 connection->command.command);
    const Answer &answer = connection->rule->answer;
    if (answer.delay.count() > 0) {
        connection->phase = Phase::kDelaying;
        Want(connection, 0, Clock::now() + answer.delay);
        return;
    }
    Respond(connection);
}

void Worker::Respond(Connection *connection)
{
    const Answer &answer = connection->rule->answer;
    if (answer.fault.kind == Fault::Kind::kClose) {
        shared_.reporter.Report({connection->seq, &connection->command, connection->rule, nullptr,
                                 "closed without answering (fault)"});
        Discard(connection);
        return;
    }
    const AnswerSummary summary =
        BuildAnswer(answer, connection->command, shared_.files, connection->out,
                    connection->rule->command.Captures(connection->command.command, answer.groups));
    connection->resultFile = summary.resultFile;
    std::string note;
    if (answer.fault.kind == Fault::Kind::kPieces) {
        const size_t pieces = static_cast<size_t>(answer.fault.pieces);
        connection->piece = (sizeof(connection->out) + pieces - 1) / pieces;
        note = "in " + std::to_string(pieces) + " pieces (fault)";
    } else if (answer.fault.kind == Fault::Kind::kTruncate) {
        connection->limit = answer.fault.bytes;
        note = "cut to " + Counted(answer.fault.bytes, "byte") + " (fault)";
        if (connection->limit < kPathFieldEnd && !connection->resultFile.empty()) {
            // The client cannot learn the file's name from what it gets.
            unlink(connection->resultFile.c_str());
            connection->resultFile.clear();
        }
    }
    shared_.reporter.Report({connection->seq, &connection->command, connection->rule, &summary, note});
    StartWriting(connection);
}

// Also resumes after a pause: sent is kept, so Write goes on with the next piece.
void Worker::StartWriting(Connection *connection)
{
    connection->phase = Phase::kWriting;
    Write(connection);
}

void Worker::Write(Connection *connection)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(&connection->out);
    for (;;) {
        // End of the piece that sent lies in. With piece 334 and limit 1000, sent 400 gives 668,
        // and sent 668 gives 1002, held to 1000.
        const size_t pieceEnd =
            std::min(connection->limit, (connection->sent / connection->piece + 1) * connection->piece);
        if (connection->sent == connection->limit) {
            if (!connection->resultFile.empty()) { // the client has the path now
                handed_.Add(std::move(connection->resultFile), Clock::now());
                // A moved-from string need not be empty, and the destructor would unlink a path
                // left in it.
                connection->resultFile.clear();
            }
            Discard(connection);
            return;
        }
        // MSG_NOSIGNAL turns a vanished client into EPIPE instead of a SIGPIPE that could end the
        // process.
        const ssize_t n =
            send(connection->fd, bytes + connection->sent, pieceEnd - connection->sent, MSG_NOSIGNAL);
        if (n > 0) {
            connection->sent += static_cast<size_t>(n);
            if (connection->sent == pieceEnd && pieceEnd < connection->limit) {
                connection->phase = Phase::kPausing;
                Want(connection, 0, Clock::now() + connection->rule->answer.fault.pause);
                return;
            }
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Each wait starts a fresh time-out, so a slow client that keeps taking bytes is not
            // dropped.
            Want(connection, EPOLLOUT, Clock::now() + shared_.recordTimeout);
            return;
        } else if (n < 0 && errno != EINTR) {
            const bool clientLeft = errno == EPIPE || errno == ECONNRESET;
            Drop(connection, ErrnoMessage("sending the answer"), !clientLeft);
            return;
        }
    }
}

// Registers interest in events (0: only hang-ups) and a deadline.
void Worker::Want(Connection *connection, uint32_t events, Clock::time_point deadline)
{
    // A connection has at most one timer. An unchanged deadline, as in repeated reads, leaves it
    // in place.
    if (!connection->timed || connection->timer->first != deadline) {
        if (connection->timed) {
            timers_.erase(connection->timer);
        }
        connection->timer = timers_.emplace(deadline, connection);
        connection->timed = true;
    }
    if (connection->registered && connection->events == events) {
        return;
    }
    epoll_event event{};
    event.events = events;
    event.data.ptr = connection;
    const int op = connection->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    // The timer is already recorded at this point, so Drop can remove it along with the
    // connection.
    if (epoll_ctl(epoll_, op, connection->fd, &event) != 0) {
        Drop(connection, ErrnoMessage("epoll_ctl"), true);
        return;
    }
    connection->registered = true;
    connection->events = events;
}

// Milliseconds until the earliest of three deadlines: a handed-out file, a connection's timer, or
// the end of an accepting pause. With none of them, -1 makes epoll_wait sleep until an event.
int Worker::Timeout() const
{
    std::optional<Clock::time_point> next = handed_.Next();
    if (!timers_.empty() && (!next || timers_.begin()->first < *next)) {
        next = timers_.begin()->first;
    }
    if (!accepting_ && (!next || resumeAccepting_ < *next)) {
        next = resumeAccepting_;
    }
    if (!next) {
        return -1;
    }
    const auto wait = *next - Clock::now();
    if (wait <= Clock::duration::zero()) {
        return 0;
    }
    // Rounded up, so a wake-up never comes before the deadline.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

void Worker::Expire()
{
    const auto now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
        Connection *connection = timers_.begin()->second;
        // Erased and marked untimed before the phase is handled; otherwise Discard or Want would
        // erase the same iterator again.
        timers_.erase(timers_.begin());
        connection->timed = false;
        switch (connection->phase) {
        case Phase::kReading:
            if (connection->got == 0) {
                Discard(connection);
            } else {
                Received(connection); // answered as a short record
            }
            break;
        case Phase::kDelaying:
            Respond(connection);
            break;
        case Phase::kPausing:
            StartWriting(connection);
            break;
        case Phase::kWriting:
            Drop(connection, "the client stopped taking the answer");
            break;
        }
    }
}

void Worker::Drop(Connection *connection, const std::string &why, bool failed)
{
    if (connection->seq == 0) {
        Discard(connection); // no command yet, nothing to report
        return;
    }
    shared_.reporter.Report(
        {connection->seq, &connection->command, connection->rule, nullptr, "dropped: " + why, failed});
    Discard(connection);
}

void Worker::Discard(Connection *connection)
{
    DoneReading(connection);
    if (connection->timed) {
        timers_.erase(connection->timer);
    }
    live_.erase(connection);
}

} // namespace cmdlink::tools
