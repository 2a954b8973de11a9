// A C++ program as a user of the installed library writes it, linked with
// the static libcmdlink.a: one command exchange with the DCI server, whose
// answer comes back through a result file (read by the ReadFile library),
// and formatted output with sprintf_s. Exits 0 when both gave exactly what
// the rules file (rules.json) and the format promise.
#include <array>
#include <cstdio>
#include <string_view>

#include <cmdlink/checked.h>
#include <cmdlink/communication.h>

namespace {

constexpr std::string_view kAnswer = "Model: CL-100\r\nRevision: 1.0.0\r\n\r\nOK\r\n";

// The socket, closed however the exchange ends.
class Connection {
public:
    Connection() : sock_(ConnectDciServer()) {}
    ~Connection()
    {
        if (sock_ >= 0) {
            CommunicationDisconnectServer(sock_);
        }
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    int get() const { return sock_; }

private:
    int sock_;
};

// The answer's data, or an empty view when the exchange failed.
std::string_view Identify(std::array<char, 256> &data)
{
    static_assert(sizeof(CommunicationMessage) == 18744);
    CommunicationMessage cmd{};
    if (strcpy_s(cmd.command, sizeof cmd.command, "ATI") != SEC_OK) {
        return {};
    }
    Connection connection;
    if (connection.get() < 0 ||
        CommunicationSendCmd(connection.get(), &cmd) != static_cast<int>(sizeof cmd)) {
        return {};
    }
    data.fill('\0');
    if (CommunicationRecvReturn(connection.get(), data.data(), static_cast<int>(data.size()) - 1) != 0) {
        return {};
    }
    return data.data();
}

int Fail(const char *what)
{
    std::fprintf(stderr, "consumer_cxx: %s\n", what);
    return 1;
}

} // namespace

int main()
{
    std::array<char, 256> data;
    const std::string_view answer = Identify(data);
    if (answer != kAnswer) {
        return Fail("ATI did not bring back the expected answer through the result file");
    }

    std::array<char, 48> line;
    const int n = sprintf_s(line.data(), line.size(), "%-4s|%5zu|%#x", "ATI", answer.size(), 0x1f);
    if (n < 0 || std::string_view(line.data(), static_cast<size_t>(n)) != "ATI |   38|0x1f") {
        return Fail("sprintf_s gave an unexpected line");
    }
    std::printf("consumer_cxx: %s\n", line.data());
    return 0;
}
