#include "server.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "../common/errno_text.h"

namespace cmdlink::tools {

Server::Server(const RuleSet &rules, ServerOptions options)
    : options_(std::move(options)), files_(options_.resultDirectory),
      reporter_(options_.quiet, options_.transcriptFd), shared_{rules, files_, reporter_,
                                                                options_.idleTimeout, commands_}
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
        return ErrnoMessage("eventfd");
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
        workers_.push_back(std::make_unique<Worker>(shared_));
        error = workers_.back()->Init(listeners_, stopFd_);
    }
    // Published only now that every worker can take connections, so a
    // client (or a test counting descriptors) never finds the path early.
    for (auto &listener : listeners_) {
        if (!error.empty()) {
            break;
        }
        error = listener->Publish();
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
    auto listener = std::make_unique<Listener>(endpoint, path);
    std::string error = listener->Open();
    if (error.empty()) {
        listeners_.push_back(std::move(listener));
    }
    return error;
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
    listeners_.clear();
}

} // namespace cmdlink::tools
