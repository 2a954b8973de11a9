/*
 * Brings up the listening sockets and worker threads and takes them down again. Start opens the
 * listeners, gives each worker its epoll set, publishes the socket paths and only then creates the
 * threads; a failure after the eventfd exists is undone through Stop and Wait. The workers share
 * that eventfd as their stop signal, and one WorkerShared whose references point into the server.
 * The mutex guards running_, which a thread lowers as it ends and Wait watches.
 */
#include "server.h"

#include <dirent.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <thread>

#include "../common/errno_text.h"

namespace cmdlink::tools {

namespace {

// Descriptors the server keeps beyond those open when it starts: one per
// worker for a result file being written, and some to spare (a transcript
// reopened, a library's own).
constexpr size_t kSpareDescriptors = 16;

size_t OpenDescriptors()
{
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return 64; // no /proc: a generous guess
    }
    size_t entries = 0;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): a stream of its own, read before the workers start
    while (readdir(dir) != nullptr) {
        ++entries;
    }
    closedir(dir);
    return entries > 3 ? entries - 3 : 0; // less ".", ".." and the directory's own
}

} // namespace

// Member order matters: files_, reporter_ and gate_ read options_, which has already taken over
// the argument, and shared_ binds references to members declared before it.
Server::Server(std::shared_ptr<const RuleSet> rules, ServerOptions options)
    : options_(std::move(options)), rules_(std::move(rules)), files_(options_.resultDirectory),
      reporter_(options_.quiet, options_.transcriptFd, options_.transcriptData),
      gate_(options_.maxConnections, reporter_),
      shared_{rules_, files_, reporter_, gate_, options_.recordTimeout, options_.resultFileTimeout, commands_}
{
}

// After a Wait that returned true, this second one finds running_ at 0 and empty lists and returns
// at once. stopFd_ is closed last, when no worker is left to watch it.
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
    // hardware_concurrency may return 0 when the number of cores is unknown; max still gives one
    // worker.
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
    // Counted after the listeners and epoll sets are open, so they are included: 30 open
    // descriptors and 4 workers make 30 + 4 + 16 = 50.
    gate_.KeepDescriptors(OpenDescriptors() + workers_.size() + kSpareDescriptors);
    if (error.empty()) {
        error = StartThreads();
    }
    if (!error.empty()) {
        Stop();
        Wait();
    }
    return error;
}

std::string Server::StartThreads()
{
    pthread_attr_t attributes;
    if (const int rc = pthread_attr_init(&attributes); rc != 0) {
        return "pthread_attr_init: " + ErrnoText(rc);
    }
    std::string error;
    // pthread_attr_setstacksize refuses a size below PTHREAD_STACK_MIN.
    const size_t stack = std::max(kWorkerStackSize, static_cast<size_t>(PTHREAD_STACK_MIN));
    if (const int rc = pthread_attr_setstacksize(&attributes, stack); rc != 0) {
        error = "pthread_attr_setstacksize: " + ErrnoText(rc);
    }
    for (auto &worker : workers_) {
        if (!error.empty()) {
            break;
        }
        auto thread = std::make_unique<Thread>(Thread{this, worker.get(), {}});
        // Held across pthread_create, so a worker that ends at once cannot lower running_ before
        // it was raised, nor before its id is stored.
        const std::lock_guard<std::mutex> lock(mutex_);
        if (const int rc = pthread_create(&thread->id, &attributes, RunWorker, thread.get()); rc != 0) {
            error = "pthread_create: " + ErrnoText(rc);
        } else {
            threads_.push_back(std::move(thread));
            ++running_;
        }
    }
    pthread_attr_destroy(&attributes);
    return error;
}

void *Server::RunWorker(void *thread)
{
    auto *self = static_cast<Thread *>(thread);
    self->worker->Run();
    const std::lock_guard<std::mutex> lock(self->server->mutex_);
    --self->server->running_;
    self->server->finished_.notify_all();
    return nullptr;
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
    // The workers never read the eventfd, so one write keeps it readable for all of them, and a
    // repeated Stop does no harm.
    if (stopFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = write(stopFd_, &one, sizeof(one));
    }
}

bool Server::Wait(std::optional<std::chrono::milliseconds> grace)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto stopped = [this] { return running_ == 0; };
        if (!grace) {
            finished_.wait(lock, stopped);
        } else if (!finished_.wait_for(lock, *grace, stopped)) {
            // The threads, workers and listeners are kept, since running threads still use them.
            for (auto &listener : listeners_) {
                listener->Withdraw();
            }
            return false;
        }
    }
    for (const auto &thread : threads_) {
        pthread_join(thread->id, nullptr);
    }
    threads_.clear();
    // Workers go before listeners because they hold a pointer to the listeners_ vector.
    workers_.clear();
    listeners_.clear();
    return true;
}

} // namespace cmdlink::tools
