// The emulator's connection handling: listening sockets on the AT and DCI
// paths, and worker threads that each run an epoll loop over the
// connections they accepted. One command record per connection, one answer
// record back, then the connection is closed.
#ifndef CMDLINK_TOOLS_SERVER_H
#define CMDLINK_TOOLS_SERVER_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "answer.h"
#include "rules.h"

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
    class Worker;
    friend class Worker;

    struct Listener {
        Endpoint endpoint;
        std::string path;
        int fd = -1;
        std::string temporary{}; // bound name until the socket is published at path
        dev_t device = 0;        // identity of the socket file, checked before removal
        ino_t inode = 0;
    };

    // What became of one command, for the log and the transcript.
    struct Outcome {
        uint64_t seq = 0;
        const ReceivedCommand *command = nullptr;
        const Rule *rule = nullptr;            // null for a short or garbled record
        const AnswerSummary *answer = nullptr; // null when nothing was answered
        std::string note;                      // a fault, or why the answer was dropped
    };

    std::string Listen(Endpoint endpoint, const std::string &path);
    void Report(const Outcome &outcome);
    void Log(std::string_view line, bool always = false) const;

    const RuleSet &rules_;
    ServerOptions options_;
    ResultFiles files_;
    std::vector<Listener> listeners_;
    int stopFd_ = -1;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
    std::atomic<uint64_t> commands_{0};
};

} // namespace cmdlink::tools

#endif
