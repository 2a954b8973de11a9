// Scripted peers for the communication client, listening on a socket path
// or at the other end of a socket pair, and what their scripts use: answer
// records, pauses and repeating signals.
#ifndef CMDLINK_TESTS_COMMUNICATION_SCRIPTED_SERVER_H
#define CMDLINK_TESTS_COMMUNICATION_SCRIPTED_SERVER_H

#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cmdlink/communication.h"
#include "support/io.h"
#include "support/messages.h"
#include "support/private_dev.h"

namespace cmdlink::test {

// The fields a server sets in its answer; texts are copied with their NUL
// when they fit.
struct Reply {
    int32_t ret = COMM_RET_OK;
    int32_t isSendData = DATA_SEND;
    uint32_t dataLen = 0;
    int32_t transmissionMode = TRANS_BY_BUFFER;
    std::string path;
    std::string buffer;
};
CommunicationMessage MakeRecord(const Reply &reply);
// A command record with every byte position-dependent, so a shifted or
// partial copy shows.
CommunicationMessage PatternRecord();
// A record whose four text fields hold no NUL at all.
CommunicationMessage UnterminatedRecord(const Reply &numbers);

// A server's write of the whole of size bytes; a failure fails the test.
void ServerWrite(int fd, const void *data, size_t size);

void Pause(std::chrono::milliseconds ms);

// Listens on path and runs script(listener) on a thread of its own, with
// SIGALRM and SIGPIPE blocked there so that they reach the test's thread. The
// destructor joins the thread, closes the listener and removes the path.
class ScriptedServer {
public:
    ScriptedServer(std::string path, std::function<void(int listener)> script, int backlog = 4);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

private:
    std::string path_;
    int listener_;
    std::thread thread_;
};

// A connected stream socket pair: runs script(connection) on one end, on a
// thread of its own as ScriptedServer does, and closes that end after it.
// Client() is the other end, the test's to close; the destructor joins the
// thread.
class ScriptedPeer {
public:
    explicit ScriptedPeer(std::function<void(int connection)> script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    int Client() const { return client_; }

private:
    int client_ = -1;
    std::thread thread_;
};

// Script helper: accept one connection, run script(connection), close it.
std::function<void(int)> OnFirstConnection(std::function<void(int connection)> script);
// The common server's connection: take the command record, then answer
// with reply, sent in the given pieces with a pause before each (all of it
// at once when pieces is empty); bytesToSend cuts the answer short, before
// the stream is closed.
std::function<void(int)> Answering(CommunicationMessage reply, std::vector<size_t> pieces = {},
                                   std::chrono::milliseconds pause = {}, size_t bytesToSend = kRecordSize);

// SIGALRM every interval while alive, with a counting handler installed
// without SA_RESTART, so blocking calls of this thread return EINTR.
class RepeatingSignal {
public:
    explicit RepeatingSignal(std::chrono::microseconds interval);
    ~RepeatingSignal();
    RepeatingSignal(const RepeatingSignal &) = delete;
    RepeatingSignal &operator=(const RepeatingSignal &) = delete;
    static int Count();

private:
    struct sigaction previous_;
};

} // namespace cmdlink::test

#endif
