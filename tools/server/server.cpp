#include "server.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <unordered_set>

#include "../common/errno_text.h"

namespace cmdlink::tools {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 4096;
constexpr size_t kPathFieldEnd = offsetof(CommunicationMessage, path) + sizeof(CommunicationMessage::path);

std::string Errno(const std::string &what)
{
    return what + ": " + ErrnoText(errno);
}

// A text as a JSON string: quoted, with control and non-ASCII bytes escaped
// or replaced, so a log line stays one line.
std::string Quoted(std::string_view text)
{
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool FillAddress(const std::string &path, sockaddr_un &address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Whether a server answers on path already (a socket file left by one that
// died does not).
bool SomeoneListens(const sockaddr_un &address)
{
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    const int rc = connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    const bool listening = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    close(probe);
    return listening;
}

void MakeDirectory(const std::string &path)
{
    // Only the last component; a missing parent shows up when it is used.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        errno = 0;
    }
}

const char *StatusName(int32_t status)
{
    switch (status) {
    case COMM_RET_NOT_SET:
        return " (not set)";
    case COMM_RET_OK:
        return " (ok)";
    case COMM_RET_FAIL:
        return " (fail)";
    default:
        return " (unknown)";
    }
}

std::string Directory(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

// One epoll loop over the listening sockets (shared, EPOLLEXCLUSIVE) and the
// connections this worker accepted. Everything about a connection happens
// on the worker that accepted it, so connections need no locks.
class Server::Worker {
public:
    explicit Worker(Server &server) : server_(server) {}

    ~Worker()
    {
        while (!live_.empty()) {
            Discard(*live_.begin());
        }
        if (epoll_ >= 0) {
            close(epoll_);
        }
    }

    std::string Init()
    {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) {
            return Errno("epoll_create1");
        }
        for (Listener &listener : server_.listeners_) {
            epoll_event event{};
            event.events = EPOLLIN | EPOLLEXCLUSIVE;
            event.data.ptr = &listener;
            if (epoll_ctl(epoll_, EPOLL_CTL_ADD, listener.fd, &event) != 0) {
                return Errno("epoll_ctl");
            }
        }
        epoll_event event{};
        event.events = EPOLLIN; // level-triggered and never read: wakes every worker
        event.data.ptr = &server_.stopFd_;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, server_.stopFd_, &event) != 0) {
            return Errno("epoll_ctl");
        }
        return {};
    }

    void Run()
    {
        epoll_event events[64];
        for (;;) {
            const int n = epoll_wait(epoll_, events, 64, Timeout());
            if (n < 0 && errno != EINTR) {
                server_.Log(Errno("epoll_wait"), true);
                return;
            }
            for (int i = 0; i < n; ++i) {
                void *ptr = events[i].data.ptr;
                if (ptr == &server_.stopFd_) {
                    return;
                }
                if (Listener *listener = FindListener(ptr)) {
                    Accept(*listener);
                } else {
                    OnEvent(static_cast<Connection *>(ptr), events[i].events);
                }
            }
            Expire();
        }
    }

private:
    enum class Phase {
        kReading,
        kDelaying,
        kWriting,
        kPausing,
    };

    struct Connection {
        int fd = -1;
        Endpoint endpoint = Endpoint::kAt;
        Phase phase = Phase::kReading;
        uint32_t events = 0; // registered with epoll, when registered
        bool registered = false;
        std::multimap<Clock::time_point, Connection *>::iterator timer;
        bool timed = false;
        uint64_t seq = 0;
        ReceivedCommand command;
        const Rule *rule = nullptr;
        size_t got = 0;
        size_t sent = 0;
        size_t limit = sizeof(CommunicationMessage); // bytes of the answer to send
        size_t piece = sizeof(CommunicationMessage);
        std::string resultFile; // written but not yet handed over
        unsigned char in[sizeof(CommunicationMessage)];
        CommunicationMessage out;
    };

    Listener *FindListener(void *ptr)
    {
        for (Listener &listener : server_.listeners_) {
            if (ptr == &listener) {
                return &listener;
            }
        }
        return nullptr;
    }

    // One connection per wake-up: the listening socket is level-triggered,
    // so more waiting ones wake a worker again, and a loop until EAGAIN
    // would cost a failed accept on nearly every wake-up.
    void Accept(const Listener &listener)
    {
        const int fd = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                server_.Log(Errno("accept"), true);
                // The backlog keeps the connection; try again shortly.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return; // EAGAIN: another worker took it; others: the peer gave up
        }
        auto *connection = new Connection;
        connection->fd = fd;
        connection->endpoint = listener.endpoint;
        live_.insert(connection);
        // The client usually sent its record before we got here.
        Read(connection);
    }

    void OnEvent(Connection *connection, uint32_t events)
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
            if ((events & (EPOLLHUP | EPOLLERR)) != 0) {
                Drop(connection, "the client closed the connection before the answer");
            }
            break;
        }
    }

    void Read(Connection *connection)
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
            } else if (n == 0) {
                if (connection->got == 0) {
                    Discard(connection); // connected and left without a word
                } else {
                    Received(connection);
                }
                return;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                Want(connection, EPOLLIN, server_.options_.idleTimeout);
                return;
            } else if (errno != EINTR) {
                Discard(connection);
                return;
            }
        }
    }

    void Received(Connection *connection)
    {
        connection->command = DecodeCommand(connection->endpoint, connection->in, connection->got);
        connection->seq = server_.commands_.fetch_add(1, std::memory_order_relaxed) + 1;
        if (!connection->command.problem.empty()) {
            const AnswerSummary summary =
                BuildFailure("cmdlink-server: " + connection->command.problem, connection->out);
            server_.Report({connection->seq, &connection->command, nullptr, &summary, {}});
            StartWriting(connection);
            return;
        }
        const RuleSet &rules = server_.rules_;
        connection->rule =
            &rules.Match(connection->endpoint, connection->command.target, connection->command.command);
        const Answer &answer = connection->rule->answer;
        if (answer.delay.count() > 0) {
            connection->phase = Phase::kDelaying;
            Want(connection, 0, answer.delay);
            return;
        }
        Respond(connection);
    }

    void Respond(Connection *connection)
    {
        const Answer &answer = connection->rule->answer;
        if (answer.fault.kind == Fault::Kind::kClose) {
            server_.Report({connection->seq, &connection->command, connection->rule, nullptr,
                            "closed without answering (fault)"});
            Discard(connection);
            return;
        }
        const AnswerSummary summary =
            BuildAnswer(answer, connection->command, server_.files_, connection->out);
        connection->resultFile = summary.resultFile;
        std::string note;
        if (answer.fault.kind == Fault::Kind::kPieces) {
            const size_t pieces = static_cast<size_t>(answer.fault.pieces);
            connection->piece = (sizeof(connection->out) + pieces - 1) / pieces;
            note = "in " + std::to_string(pieces) + " pieces (fault)";
        } else if (answer.fault.kind == Fault::Kind::kTruncate) {
            connection->limit = answer.fault.bytes;
            note = "cut to " + std::to_string(answer.fault.bytes) + " bytes (fault)";
            if (connection->limit < kPathFieldEnd && !connection->resultFile.empty()) {
                // The client cannot learn the file's name from what it gets.
                unlink(connection->resultFile.c_str());
                connection->resultFile.clear();
            }
        }
        server_.Report({connection->seq, &connection->command, connection->rule, &summary, note});
        StartWriting(connection);
    }

    void StartWriting(Connection *connection)
    {
        connection->phase = Phase::kWriting;
        Write(connection);
    }

    void Write(Connection *connection)
    {
        const auto *bytes = reinterpret_cast<const unsigned char *>(&connection->out);
        for (;;) {
            const size_t pieceEnd =
                std::min(connection->limit, (connection->sent / connection->piece + 1) * connection->piece);
            if (connection->sent == connection->limit) {
                connection->resultFile.clear(); // the client has the path now
                Discard(connection);
                return;
            }
            const ssize_t n =
                send(connection->fd, bytes + connection->sent, pieceEnd - connection->sent, MSG_NOSIGNAL);
            if (n > 0) {
                connection->sent += static_cast<size_t>(n);
                if (connection->sent == pieceEnd && pieceEnd < connection->limit) {
                    connection->phase = Phase::kPausing;
                    Want(connection, 0, connection->rule->answer.fault.pause);
                    return;
                }
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                Want(connection, EPOLLOUT, server_.options_.idleTimeout);
                return;
            } else if (n < 0 && errno != EINTR) {
                Drop(connection, Errno("sending the answer"));
                return;
            }
        }
    }

    // Registers interest in events (0: only hang-ups) and a deadline.
    void Want(Connection *connection, uint32_t events, std::chrono::milliseconds within)
    {
        if (connection->timed) {
            timers_.erase(connection->timer);
        }
        connection->timer = timers_.emplace(Clock::now() + within, connection);
        connection->timed = true;
        if (connection->registered && connection->events == events) {
            return;
        }
        epoll_event event{};
        event.events = events;
        event.data.ptr = connection;
        const int op = connection->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (epoll_ctl(epoll_, op, connection->fd, &event) != 0) {
            Drop(connection, Errno("epoll_ctl"));
            return;
        }
        connection->registered = true;
        connection->events = events;
    }

    int Timeout() const
    {
        if (timers_.empty()) {
            return -1;
        }
        const auto wait = timers_.begin()->first - Clock::now();
        if (wait <= Clock::duration::zero()) {
            return 0;
        }
        // Rounded up, so a wake-up never comes before the deadline.
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    }

    void Expire()
    {
        const auto now = Clock::now();
        while (!timers_.empty() && timers_.begin()->first <= now) {
            Connection *connection = timers_.begin()->second;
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

    void Drop(Connection *connection, const std::string &why)
    {
        if (connection->seq == 0) {
            Discard(connection); // no command yet, nothing to report
            return;
        }
        server_.Report({connection->seq, &connection->command, connection->rule, nullptr, "dropped: " + why});
        Discard(connection);
    }

    // Closes the connection; a result file that never reached the client
    // goes with it.
    void Discard(Connection *connection)
    {
        if (connection->timed) {
            timers_.erase(connection->timer);
        }
        if (!connection->resultFile.empty()) {
            unlink(connection->resultFile.c_str());
        }
        close(connection->fd); // also leaves the epoll set
        live_.erase(connection);
        delete connection;
    }

    Server &server_;
    int epoll_ = -1;
    std::multimap<Clock::time_point, Connection *> timers_;
    std::unordered_set<Connection *> live_;
};

Server::Server(const RuleSet &rules, ServerOptions options)
    : rules_(rules), options_(std::move(options)), files_(options_.resultDirectory)
{
}

Server::~Server()
{
    Stop();
    Wait();
    if (stopFd_ >= 0) {
        close(stopFd_);
    }
}

std::string Server::Start()
{
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        return Errno("eventfd");
    }
    MakeDirectory(options_.resultDirectory);
    std::string error;
    if (options_.at) {
        error = Listen(Endpoint::kAt, options_.atPath);
    }
    if (error.empty() && options_.dci) {
        error = Listen(Endpoint::kDci, options_.dciPath);
    }
    unsigned count =
        options_.threads != 0 ? options_.threads : std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count && error.empty(); ++i) {
        workers_.push_back(std::make_unique<Worker>(*this));
        error = workers_.back()->Init();
    }
    // Published only now that every worker can take connections, so a
    // client (or a test counting descriptors) never finds the path early.
    for (Listener &listener : listeners_) {
        if (!error.empty()) {
            break;
        }
        if (rename(listener.temporary.c_str(), listener.path.c_str()) != 0) {
            error = Errno(listener.path);
            break;
        }
        listener.temporary.clear();
    }
    if (!error.empty()) {
        Wait();
        return error;
    }
    for (auto &worker : workers_) {
        threads_.emplace_back([&worker] { worker->Run(); });
    }
    return {};
}

std::string Server::Listen(Endpoint endpoint, const std::string &path)
{
    sockaddr_un address{};
    // Bound under a temporary name; Start renames it into place once every
    // worker listens, so a client never finds the path without a server behind it.
    const std::string temporary =
        Directory(path) + "/.cmdlink-server-" + std::to_string(getpid()) + "-" + EndpointName(endpoint);
    sockaddr_un bindAddress{};
    if (!FillAddress(path, address) || !FillAddress(temporary, bindAddress)) {
        return path + ": socket path too long";
    }
    struct stat existing {};
    if (lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            return path + ": exists and is not a socket";
        }
        if (SomeoneListens(address)) {
            return path + ": another server is listening there";
        }
    }
    MakeDirectory(Directory(path));
    Listener listener{endpoint, path};
    listener.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener.fd < 0) {
        return Errno("socket");
    }
    unlink(temporary.c_str());
    struct stat bound {};
    if (bind(listener.fd, reinterpret_cast<const sockaddr *>(&bindAddress), sizeof(bindAddress)) != 0 ||
        chmod(temporary.c_str(), 0666) != 0 || listen(listener.fd, kListenBacklog) != 0 ||
        lstat(temporary.c_str(), &bound) != 0) {
        std::string error = Errno(path);
        unlink(temporary.c_str());
        close(listener.fd);
        return error;
    }
    listener.temporary = temporary;
    listener.device = bound.st_dev;
    listener.inode = bound.st_ino;
    listeners_.push_back(std::move(listener));
    return {};
}

void Server::Stop()
{
    if (stopFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = write(stopFd_, &one, sizeof(one));
    }
}

void Server::Wait()
{
    for (std::thread &thread : threads_) {
        thread.join();
    }
    threads_.clear();
    workers_.clear();
    for (Listener &listener : listeners_) {
        close(listener.fd);
        if (!listener.temporary.empty()) {
            unlink(listener.temporary.c_str()); // never published
            continue;
        }
        // Only our own socket file: another server may have taken the path.
        struct stat now {};
        if (lstat(listener.path.c_str(), &now) == 0 && now.st_dev == listener.device &&
            now.st_ino == listener.inode) {
            unlink(listener.path.c_str());
        }
    }
    listeners_.clear();
}

void Server::Report(const Outcome &outcome)
{
    const ReceivedCommand &command = *outcome.command;
    const AnswerSummary *answer = outcome.answer;
    const bool isError = !command.problem.empty() || (answer != nullptr && !answer->error.empty());
    if (options_.quiet && !isError && options_.transcriptFd < 0) {
        return; // nobody would read it
    }
    std::string line = "#";
    line += std::to_string(outcome.seq);
    line += ' ';
    line += EndpointName(command.endpoint);
    line += ' ';
    line += Quoted(command.command);
    if (!command.target.empty()) {
        line += " target " + Quoted(command.target);
    }
    line += " -> ";
    if (!command.problem.empty()) {
        line += command.problem;
    } else {
        line += "rule " + Quoted(outcome.rule->name);
    }
    if (answer != nullptr) {
        line += ": status " + std::to_string(answer->status) + StatusName(answer->status) + ", " +
                RoadName(answer->road) + ", " + std::to_string(answer->dataLen) + " bytes";
        if (!answer->resultFile.empty()) {
            line += " in " + answer->resultFile;
        }
        if (!answer->error.empty()) {
            line += " (" + answer->error + ")";
        }
    }
    if (!outcome.note.empty()) {
        line += answer != nullptr ? ", " : ": ";
        line += outcome.note;
    }
    Log(line, isError);

    if (options_.transcriptFd < 0) {
        return;
    }
    nlohmann::json entry = {
        {"seq", outcome.seq},
        {"server", EndpointName(command.endpoint)},
        {"bytes", command.bytes},
        {"target", command.target},
        {"command", command.command},
        {"rule", outcome.rule != nullptr ? nlohmann::json(outcome.rule->name) : nlohmann::json()},
        {"problem", command.problem},
        {"note", outcome.note},
    };
    if (answer != nullptr) {
        entry["status"] = answer->status;
        entry["road"] = RoadName(answer->road);
        entry["data_len"] = answer->dataLen;
        entry["result_file"] = answer->resultFile;
        entry["error"] = answer->error;
    }
    std::string text = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // One write per line; the file is opened for appending, so lines from
    // different workers never interleave.
    [[maybe_unused]] ssize_t ignored = write(options_.transcriptFd, text.data(), text.size());
}

void Server::Log(std::string_view line, bool always) const
{
    if (options_.quiet && !always) {
        return;
    }
    std::string text = "cmdlink-server: ";
    text += line;
    text += '\n';
    [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
}

} // namespace cmdlink::tools
