// A worker thread of the emulator: one epoll loop over the listening
// sockets (shared by all workers, EPOLLEXCLUSIVE) and the connections this
// worker accepted. Everything about a connection happens on the worker that
// accepted it, so connections need no locks.
//
// A connection reads one command record, is answered as its rule says
// (after the rule's delay, in pieces or cut short if its fault says so),
// and is closed once the answer is out. A connection that stalls for the
// idle time-out is given up: a partial command is answered as short, a
// stalled answer is dropped.
#ifndef CMDLINK_TOOLS_WORKER_H
#define CMDLINK_TOOLS_WORKER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "answer.h"
#include "listener.h"
#include "report.h"
#include "rules.h"

namespace cmdlink::tools {

// What all workers share. ResultFiles and the counter are safe to use from
// every worker at once; the rest is only read while they run.
struct WorkerShared {
    const RuleSet &rules;
    ResultFiles &files;
    const Reporter &reporter;
    std::chrono::milliseconds idleTimeout;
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

    const Listener *FindListener(const void *ptr) const;
    void Accept(const Listener &listener);
    void OnEvent(Connection *connection, uint32_t events);
    void Read(Connection *connection);
    void Received(Connection *connection);
    void Respond(Connection *connection);
    void StartWriting(Connection *connection);
    void Write(Connection *connection);
    void Want(Connection *connection, uint32_t events, std::chrono::milliseconds within);
    int Timeout() const;
    void Expire();
    void Drop(Connection *connection, const std::string &why);
    void Discard(Connection *connection);

    const WorkerShared &shared_;
    const std::vector<std::unique_ptr<Listener>> *listeners_ = nullptr;
    int stopFd_ = -1; // its address tags the stop event
    int epoll_ = -1;
    std::multimap<Clock::time_point, Connection *> timers_;
    std::unordered_map<const Connection *, std::unique_ptr<Connection>> live_;
};

} // namespace cmdlink::tools

#endif
