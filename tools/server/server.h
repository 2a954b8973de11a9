// The emulator as a whole: listening sockets on the AT and DCI paths
// (listener.h), worker threads that each run an epoll loop over the
// connections they accepted (worker.h), and the log and transcript of what
// they did (report.h). One command record per connection, one answer record
// back, then the connection is closed.
#ifndef CMDLINK_TOOLS_SERVER_H
#define CMDLINK_TOOLS_SERVER_H

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "accept_gate.h"
#include "answer.h"
#include "listener.h"
#include "report.h"
#include "rules.h"
#include "worker.h"

namespace cmdlink::tools {

struct ServerOptions {
    bool at = true;
    bool dci = true;
    unsigned threads = 0; // 0: one per core
    // A command record must be whole within this time of the connection's
    // accept (else what came is answered as short), and an answer the
    // client takes nothing of for this long is dropped.
    std::chrono::milliseconds recordTimeout{10'000};
    // At most this many connections at once; more wait in the backlog.
    size_t maxConnections = 512;
    // A result file the client has not removed this long after its record
    // went out is removed.
    std::chrono::milliseconds resultFileTimeout{60'000};
    bool quiet = false;          // only errors go to the log
    int transcriptFd = -1;       // one JSON line per command when set
    bool transcriptData = false; // with the answer's data
    std::string atPath = "/dev/socket/AT_COMMUNICATION_SERVER";
    std::string dciPath = "/dev/socket/DCI_COMMUNICATION_SERVER";
    std::string resultDirectory = "/dev/communication";
};

class Server {
public:
    Server(std::shared_ptr<const RuleSet> rules, ServerOptions options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds and listens on the requested paths and starts the workers.
    // Returns "" or the reason it could not.
    std::string Start();
    // Asks the workers to stop; connections in progress are dropped. May
    // be called from any thread.
    void Stop();
    // Waits for the workers (for at most grace, when given), then closes
    // and removes the socket files and the result files still handed out.
    // False when a worker did not stop in time: the socket files are
    // removed all the same, and the server must then be left to the
    // process's end, never destroyed, as its workers still run.
    bool Wait(std::optional<std::chrono::milliseconds> grace = std::nullopt);

    uint64_t Commands() const { return commands_.load(); }

    // Answers from rules from now on; commands already matched keep the
    // rules they were matched with. May be called from any thread.
    void ReplaceRules(std::shared_ptr<const RuleSet> rules) { rules_.Replace(std::move(rules)); }

    // Each worker's stack: the matching of rules neither recurses nor
    // allocates on the stack, and the records live on the heap.
    static constexpr size_t kWorkerStackSize = size_t{256} * 1024;

private:
    struct Thread {
        Server *server;
        Worker *worker;
        pthread_t id;
    };
    static void *RunWorker(void *thread);

    std::string Listen(Endpoint endpoint, const std::string &path);
    std::string StartThreads();

    ServerOptions options_;
    SharedRules rules_;
    ResultFiles files_;
    Reporter reporter_;
    AcceptGate gate_;
    std::atomic<uint64_t> commands_{0};
    WorkerShared shared_;
    // Workers watch the listeners: these go only after the workers.
    std::vector<std::unique_ptr<Listener>> listeners_;
    int stopFd_ = -1;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::unique_ptr<Thread>> threads_;
    std::mutex mutex_;
    std::condition_variable finished_;
    size_t running_ = 0; // threads started and not yet finished, under mutex_
};

} // namespace cmdlink::tools

#endif
