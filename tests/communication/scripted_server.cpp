#include "scripted_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace cmdlink::test {
namespace {

volatile sig_atomic_t signalCount = 0;

void CountSignal(int)
{
    signalCount = signalCount + 1;
}

// A thread for script(fd), with SIGALRM and SIGPIPE blocked. Only the
// signals the tests raise: qemu-user cannot start a thread with every
// signal blocked.
std::thread ScriptThread(std::function<void(int)> script, int fd)
{
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGALRM);
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    std::thread thread([script = std::move(script), fd] { script(fd); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

template <size_t N>
void SetText(char (&field)[N], const std::string &text)
{
    // A text of N or more characters leaves no NUL in the field; a shorter one ends at the zeros
    // MakeRecord put there first.
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

} // namespace

CommunicationMessage MakeRecord(const Reply &reply)
{
    CommunicationMessage msg;
    std::memset(&msg, 0, sizeof msg);
    msg.ret = reply.ret;
    msg.isSendData = reply.isSendData;
    msg.dataLen = reply.dataLen;
    msg.transmissionMode = reply.transmissionMode;
    SetText(msg.path, reply.path);
    SetText(msg.buffer, reply.buffer);
    return msg;
}

CommunicationMessage PatternRecord()
{
    CommunicationMessage msg;
    auto *bytes = reinterpret_cast<unsigned char *>(&msg);
    for (size_t i = 0; i < sizeof msg; ++i) {
        // i * 7 alone repeats every 256 bytes, so i / 251 shifts it: byte 0 is 0, while byte 256
        // is 1792 + 1, cast to 1.
        bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
    }
    return msg;
}

CommunicationMessage UnterminatedRecord(const Reply &numbers)
{
    CommunicationMessage msg = MakeRecord(numbers);
    std::memset(msg.target, 't', sizeof msg.target);
    std::memset(msg.command, 'c', sizeof msg.command);
    std::memset(msg.path, 'p', sizeof msg.path);
    std::memset(msg.buffer, 'b', sizeof msg.buffer);
    return msg;
}

void ServerWrite(int fd, const void *data, size_t size)
{
    if (!WriteAll(fd, data, size)) {
        ADD_FAILURE() << "server write: " << std::strerror(errno);
    }
}

void Pause(std::chrono::milliseconds ms)
{
    std::this_thread::sleep_for(ms); // repeats across signals itself
}

ScriptedServer::ScriptedServer(std::string path, std::function<void(int)> script, int backlog)
    : path_(std::move(path)), listener_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    if (listener_ < 0) {
        ADD_FAILURE() << "server socket: " << std::strerror(errno);
        return;
    }
    const sockaddr_un address = UnixAddress(path_.c_str());
    unlink(path_.c_str());
    if (bind(listener_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener_, backlog) != 0) {
        ADD_FAILURE() << "server bind/listen on " << path_ << ": " << std::strerror(errno);
        return;
    }
    thread_ = ScriptThread(std::move(script), listener_);
}

ScriptedServer::~ScriptedServer()
{
    // The script still uses the listener, so the join precedes the close. It waits until the
    // script returns; after a failed setup there is no thread to join.
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listener_ >= 0) {
        close(listener_);
    }
    unlink(path_.c_str());
}

ScriptedPeer::ScriptedPeer(std::function<void(int)> script)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ADD_FAILURE() << "socketpair: " << std::strerror(errno);
        return;
    }
    client_ = pair[0];
    thread_ = ScriptThread(
        [script = std::move(script)](int connection) {
            script(connection);
            close(connection);
        },
        pair[1]);
}

ScriptedPeer::~ScriptedPeer()
{
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::function<void(int)> OnFirstConnection(std::function<void(int)> script)
{
    return [script = std::move(script)](int listener) {
        int connection;
        do {
            connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        } while (connection < 0 && errno == EINTR);
        if (connection < 0) {
            ADD_FAILURE() << "server accept: " << std::strerror(errno);
            return;
        }
        script(connection);
        close(connection);
    };
}

std::function<void(int)> Answering(CommunicationMessage reply, std::vector<size_t> pieces,
                                   std::chrono::milliseconds pause, size_t bytesToSend)
{
    return [reply, pieces = std::move(pieces), pause, bytesToSend](int connection) {
        CommunicationMessage command;
        EXPECT_EQ(ReadExactly(connection, &command, sizeof command), sizeof command);
        const auto *bytes = reinterpret_cast<const char *>(&reply);
        size_t sent = 0;
        for (const size_t piece : pieces) {
            Pause(pause);
            const size_t n = std::min(piece, bytesToSend - sent);
            ServerWrite(connection, bytes + sent, n);
            sent += n;
        }
        Pause(pause);
        ServerWrite(connection, bytes + sent, bytesToSend - sent);
    };
}

RepeatingSignal::RepeatingSignal(std::chrono::microseconds interval)
{
    signalCount = 0;
    struct sigaction action {};
    action.sa_handler = CountSignal;
    action.sa_flags = 0; // no SA_RESTART: blocking calls fail with EINTR
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &previous_);
    // The interval must lie between 1 and 999999 microseconds: zero leaves the timer disarmed, and
    // setitimer rejects a larger tv_usec.
    const auto us = static_cast<suseconds_t>(interval.count());
    itimerval timer{{0, us}, {0, us}};
    setitimer(ITIMER_REAL, &timer, nullptr);
}

RepeatingSignal::~RepeatingSignal()
{
    // The timer stops before the old handler returns, since a SIGALRM under the default action
    // would end the process.
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous_, nullptr);
}

int RepeatingSignal::Count()
{
    return signalCount;
}

} // namespace cmdlink::test
