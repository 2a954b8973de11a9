// A worker thread of the emulator: one epoll loop over the listening
// sockets (shared by all workers, EPOLLEXCLUSIVE) and the connections this
// worker accepted. Everything about a connection happens on the worker that
// accepted it, so connections need no locks.
//
// A connection reads one command record, is answered as its rule says
// (after the rule's delay, in pieces or cut short if its fault says so),
// and is closed once the answer is out. The record must be whole within the
// record time-out of the accept, however the bytes trickle in; else what
// came is answered as short. An answer the client takes nothing of for that
// long is dropped. At the connection limit, the connection still reading
// its record that has gone longest without a byte is closed for a new one
// (answered as short if it sent part of a record). A result file is the client's once its record is out,
// and is removed if the client leaves it for the result-file time-out.
// Accepting waits at the connection limit and after a shortage of
// descriptors (accept_gate.h); worker_accept.cpp holds that part.
#ifndef CMDLINK_TOOLS_WORKER_H
#define CMDLINK_TOOLS_WORKER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "accept_gate.h"
#include "answer.h"
#include "listener.h"
#include "report.h"
#include "rules.h"

namespace cmdlink::tools {

// What all workers share. The rules, ResultFiles, the gate and the counter
// are safe to use from every worker at once; the rest is only read while
// they run.
struct WorkerShared {
    const SharedRules &rules;
    ResultFiles &files;
    const Reporter &reporter;
    AcceptGate &gate;
    std::chrono::milliseconds recordTimeout;
    std::chrono::milliseconds resultFileTimeout;
    std::atomic<uint64_t> &commands; // commands received, numbering them from 1
};

class Worker {
public:
    explicit Worker(const WorkerShared &shared);
    // Closes the connections still open.
    ~Worker();
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Watches listeners and stopFd (an eventfd that, once written, stops
    // every worker). Both must outlive the worker. Returns "" or the reason
    // it could not.
    std::string Init(const std::vector<std::unique_ptr<Listener>> &listeners, int stopFd);
    // Runs the loop until stopFd is written or epoll fails.
    void Run();

private:
    using Clock = std::chrono::steady_clock;
    struct Connection;

    // worker_accept.cpp: the listening sockets in the epoll set, or out of
    // it while accepting pauses.
    std::string WatchListeners();
    void PauseAccepting(std::chrono::milliseconds pause);
    void ResumeAcceptingWhenDue(Clock::time_point now);
    const Listener *FindListener(const void *ptr) const;
    void Accept(const Listener &listener);

    // Takes an accepted socket whose place the gate has given.
    void Adopt(int fd, Endpoint endpoint);
    // Closes the idlest connection still reading its record, for a new
    // one; false when there is none.
    bool CloseIdlest();
    void Stirred(Connection *connection); // a byte came: the idlest no more
    void DoneReading(Connection *connection);
    void OnEvent(Connection *connection, uint32_t events);
    void Read(Connection *connection);
    void Received(Connection *connection);
    void Respond(Connection *connection);
    void StartWriting(Connection *connection);
    void Write(Connection *connection);
    void Want(Connection *connection, uint32_t events, Clock::time_point deadline);
    int Timeout() const;
    void Expire();
    // failed: for a failure of the server's own, not the client's doing.
    void Drop(Connection *connection, const std::string &why, bool failed = false);
    void Discard(Connection *connection);

    const WorkerShared &shared_;
    const std::vector<std::unique_ptr<Listener>> *listeners_ = nullptr;
    int stopFd_ = -1; // its address tags the stop event
    int epoll_ = -1;
    bool accepting_ = false; // the listeners are in the epoll set
    Clock::time_point resumeAccepting_;
    HandedFiles handed_;
    std::multimap<Clock::time_point, Connection *> timers_;
    // The connections still reading their record, the one longest without
    // a byte first.
    std::list<Connection *> reading_;
    std::unordered_map<const Connection *, std::unique_ptr<Connection>> live_;
};

} // namespace cmdlink::tools

#endif
