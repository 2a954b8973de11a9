// The worker's accepting: the listening sockets in its epoll set, taken out
// of it while accepting pauses (at the connection limit with no idle
// connection of its own to close, or after a shortage of descriptors or
// memory), and one accepted connection per wake-up.
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>

#include "../common/errno_text.h"
#include "worker.h"

namespace cmdlink::tools {

std::string Worker::WatchListeners()
{
    for (const auto &listener : *listeners_) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLEXCLUSIVE;
        event.data.ptr = listener.get();
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, listener->Fd(), &event) != 0) {
            std::string error = ErrnoMessage("epoll_ctl");
            for (const auto &added : *listeners_) {
                if (added == listener) {
                    break;
                }
                epoll_ctl(epoll_, EPOLL_CTL_DEL, added->Fd(), nullptr);
            }
            return error;
        }
    }
    accepting_ = true;
    return {};
}

// A listening socket stays readable while connections wait on it, so a
// worker that is not to accept must stop watching it, or it would wake at
// once, again and again.
void Worker::PauseAccepting(std::chrono::milliseconds pause)
{
    resumeAccepting_ = Clock::now() + pause;
    if (!accepting_) {
        return;
    }
    for (const auto &listener : *listeners_) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, listener->Fd(), nullptr);
    }
    accepting_ = false;
}

void Worker::ResumeAcceptingWhenDue(Clock::time_point now)
{
    if (accepting_ || now < resumeAccepting_) {
        return;
    }
    if (const std::string error = WatchListeners(); !error.empty()) {
        shared_.reporter.Log(error, true);
        PauseAccepting(AcceptGate::kFailurePause);
    }
}

const Listener *Worker::FindListener(const void *ptr) const
{
    for (const auto &listener : *listeners_) {
        if (ptr == listener.get()) {
            return listener.get();
        }
    }
    return nullptr;
}

// One connection per wake-up: the listening socket is level-triggered, so
// more waiting ones wake a worker again, and a loop until EAGAIN would cost
// a failed accept on nearly every wake-up.
void Worker::Accept(const Listener &listener)
{
    if (!accepting_) {
        return; // an event from before the pause, in the same batch
    }
    if (!shared_.gate.Reserve()) {
        // Another worker may take the place this frees: then pause.
        if (!CloseIdlest() || !shared_.gate.Reserve()) {
            PauseAccepting(shared_.gate.OnFull());
            return;
        }
        shared_.gate.OnIdleClosed();
    }
    const int fd = accept4(listener.Fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        shared_.gate.Release();
        if (const auto pause = shared_.gate.OnAcceptError(error); pause.count() > 0) {
            PauseAccepting(pause);
        }
        return;
    }
    Adopt(fd, listener.Serves());
}

} // namespace cmdlink::tools
