// How many connections the workers hold at once, and what accepting does
// at the limit: the worker closes its idlest connection that is still
// reading its record, to take the new one (so idle connections cannot keep
// a client that sends its record out); where it has none, or when accept
// fails for want of descriptors or memory, it stops accepting for a short
// pause (the clients wait in the listening backlog meanwhile). The log says
// so at most once a second, however often it comes.
//
// The limit is --max-connections, or less when the descriptor limit
// (RLIMIT_NOFILE, read at each accept) leaves room for fewer: the server
// keeps descriptors for itself (listeners, epoll sets, result files being
// written, the transcript), so that a connection never takes the last one.
#ifndef CMDLINK_TOOLS_ACCEPT_GATE_H
#define CMDLINK_TOOLS_ACCEPT_GATE_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "report.h"

namespace cmdlink::tools {

class AcceptGate {
public:
    // How long a worker stops accepting at the limit, and after a failure.
    static constexpr std::chrono::milliseconds kFullPause{20};
    static constexpr std::chrono::milliseconds kFailurePause{100};

    AcceptGate(size_t limit, const Reporter &reporter) : limit_(limit), reporter_(reporter) {}

    // The descriptors kept out of the connections' reach; set before the
    // workers start.
    void KeepDescriptors(size_t count) { kept_ = count; }

    // A place for one more connection, or false (and a pause) at the limit.
    // Safe to call from every worker at once, as is everything here.
    bool Reserve();
    // Gives back a place that Reserve gave.
    void Release();
    // What accept's failure with error calls for: a pause, or none (zero)
    // for a failure that was the peer's or a race with another worker.
    std::chrono::milliseconds OnAcceptError(int error);
    // The pause that Reserve's refusal calls for.
    std::chrono::milliseconds OnFull();
    // Reserve refused, and an idle connection was closed for the new one.
    void OnIdleClosed();

private:
    struct Cap {
        size_t connections;
        uint64_t descriptors; // the descriptor limit when it is what binds, else 0
    };
    Cap Current() const;
    std::string FullLine() const; // "N connections open, " and why

    // Logs line unless a line with the same next was logged less than a
    // second ago; true when it did.
    bool LogAtMostOnceASecond(std::atomic<int64_t> &next, const std::string &line);

    const size_t limit_;
    const Reporter &reporter_;
    size_t kept_ = 0;
    std::atomic<size_t> open_{0};
    std::atomic<int64_t> nextFullLine_{0};
    std::atomic<int64_t> nextIdleClosedLine_{0}; // apart: one worker may pause while another closes
    std::atomic<int64_t> nextFailureLine_{0};
    std::atomic<uint64_t> failuresUnlogged_{0};
};

} // namespace cmdlink::tools

#endif
