#include "accept_gate.h"

#include <sys/resource.h>

#include <cerrno>

#include "../common/errno_text.h"
#include "byte_texts.h"

namespace cmdlink::tools {

namespace {

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

AcceptGate::Cap AcceptGate::Current() const
{
    // Read afresh on each call, so a limit changed while running counts from the next one. With
    // kept_ at 20 and a descriptor limit of 100 there is room for 80; a limit of 21 or less gives
    // 1.
    rlimit descriptors{};
    if (getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY) {
        return {limit_, 0};
    }
    // One connection at least, however low the limit: accept's own failure
    // is the last word then.
    const size_t room =
        descriptors.rlim_cur > kept_ + 1 ? static_cast<size_t>(descriptors.rlim_cur) - kept_ : 1;
    if (room < limit_) {
        return {room, static_cast<uint64_t>(descriptors.rlim_cur)};
    }
    return {limit_, 0};
}

bool AcceptGate::Reserve()
{
    const size_t cap = Current().connections;
    size_t open = open_.load(std::memory_order_relaxed);
    do {
        if (open >= cap) {
            return false;
        }
    } while (!open_.compare_exchange_weak(open, open + 1, std::memory_order_relaxed));
    return true;
}

void AcceptGate::Release()
{
    // Must match one successful Reserve: an extra call at zero would wrap the count and make
    // Reserve refuse.
    open_.fetch_sub(1, std::memory_order_relaxed);
}

std::chrono::milliseconds AcceptGate::OnAcceptError(int error)
{
    if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) {
        return std::chrono::milliseconds(0); // EAGAIN: another worker took it; others: the peer gave up
    }
    const uint64_t failures = failuresUnlogged_.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::string line = "accept: " + ErrnoText(error) +
                             ": new connections wait in the backlog, accepting pauses for " +
                             std::to_string(kFailurePause.count()) + " ms (" + std::to_string(failures) +
                             (failures == 1 ? " pause" : " pauses") + " since the last such line)";
    if (LogAtMostOnceASecond(nextFailureLine_, line)) {
        // Subtracts what the line reported instead of storing 0, so pauses other threads added
        // meanwhile stay for the next line.
        failuresUnlogged_.fetch_sub(failures, std::memory_order_relaxed);
    }
    return kFailurePause;
}

std::string AcceptGate::FullLine() const
{
    const Cap cap = Current();
    const std::string why = cap.descriptors != 0 ? "the most that the descriptor limit (" +
                                                       std::to_string(cap.descriptors) + ") leaves room for"
                                                 : std::string("the limit (--max-connections)");
    return Counted(cap.connections, "connection") + " open, " + why;
}

std::chrono::milliseconds AcceptGate::OnFull()
{
    LogAtMostOnceASecond(nextFullLine_, FullLine() + ": new connections wait in the backlog");
    return kFullPause;
}

void AcceptGate::OnIdleClosed()
{
    LogAtMostOnceASecond(nextIdleClosedLine_,
                         FullLine() +
                             ": the idlest connections still reading a record are closed for new ones");
}

bool AcceptGate::LogAtMostOnceASecond(std::atomic<int64_t> &next, const std::string &line)
{
    const int64_t now = NowMs();
    int64_t due = next.load(std::memory_order_relaxed);
    // Of several threads that find the line due, one moves the time on and logs; the others see a
    // changed value and return false. With due 5000 and now 5200, the next line may come at 6200.
    if (now < due || !next.compare_exchange_strong(due, now + 1000, std::memory_order_relaxed)) {
        return false;
    }
    reporter_.Log(line, true);
    return true;
}

} // namespace cmdlink::tools
