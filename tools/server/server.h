// The emulator as a whole: listening sockets on the AT and DCI paths
// (listener.h), worker threads that each run an epoll loop over the
// connections they accepted (worker.h), and the log and transcript of what
// they did (report.h). One command record per connection, one answer record
// back, then the connection is closed.
#ifndef CMDLINK_TOOLS_SERVER_H
#define CMDLINK_TOOLS_SERVER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
    // A connection that neither completes its command nor takes its answer
    // for this long is given up: a partial command is answered as short.
    std::chrono::milliseconds idleTimeout{10'000};
    bool quiet = false;    // no line per command (errors still go out)
    int transcriptFd = -1; // one JSON line per command when set
    std::string atPath = "/dev/socket/AT_COMMUNICATION_SERVER";
    std::string dciPath = "/dev/socket/DCI_COMMUNICATION_SERVER";
    std::string resultDirectory = "/dev/communication";
};

class Server {
public:
    Server(const RuleSet &rules, ServerOptions options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds and listens on the requested paths and starts the workers.
    // Returns "" or the reason it could not.
    std::string Start();
    // Asks the workers to stop; connections in progress are dropped. May
    // be called from any thread.
    void Stop();
    // Waits for the workers, then closes and removes the socket files.
    void Wait();

    uint64_t Commands() const { return commands_.load(); }

private:
    std::string Listen(Endpoint endpoint, const std::string &path);

    ServerOptions options_;
    ResultFiles files_;
    Reporter reporter_;
    std::atomic<uint64_t> commands_{0};
    WorkerShared shared_;
    // Workers watch the listeners: these go only after the workers.
    std::vector<std::unique_ptr<Listener>> listeners_;
    int stopFd_ = -1;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
};

} // namespace cmdlink::tools

#endif
