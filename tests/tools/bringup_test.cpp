// cmdlink-server for bring-up, end to end: rules reloaded on SIGHUP while
// clients keep it busy, the transcript's time and data, what --quiet keeps,
// the stop lines, --check's exit status, and the options' usage.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <iomanip>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/io.h"
#include "support/messages.h"
#include "support/private_dev.h"
#include "support/temp_files.h"
#include "support/tools.h"
#include "text_lines.h"

namespace {

using namespace cmdlink::test;
using namespace std::chrono_literals;

const std::string kRules = CMDLINK_E2E_RULES_FILE;

// Rules whose every answer says which of two versions gave it.
std::string Version(const std::string &version)
{
    // PIECES is sent in three pieces with pauses, which leaves time for a reload to fall into the
    // middle of one answer. PING is the quick probe for the version in use.
    return R"({"rules": [
        {"name": "ping", "command": "PING", "data": "ping )" +
           version + R"("},
        {"name": "pieces", "command": "PIECES", "data": "pieces )" +
           version + R"(", "fault": {"pieces": 3, "pause_ms": 300}}
    ]})";
}

std::string AnswerText(const std::optional<std::string> &answer)
{
    return answer ? FieldText(AsRecord(*answer).buffer) : "(no answer)";
}

// Clients on both sockets all the while: every answer is whole and comes
// from one of the two versions, whichever is in use. An answer begun before
// a reload is finished by the rule it was matched with, which the server
// keeps alive for it.
TEST(Reload, SwapsTheRulesUnderBusyClients)
{
    TempFile rules(Version("A"));
    Emulator server({"--rules", rules.Path(), "--threads", "4", "--quiet"});
    ASSERT_TRUE(server.Start()) << server.Log();

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    // Each client writes to its own vector, and the test reads them only after the joins, so no
    // lock is needed.
    std::vector<std::string> strays[4];
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop changes i while the threads run; the
        // rest is shared by reference and outlives them through the joins.
        clients.emplace_back([&, i] {
            while (!stop.load()) {
                const std::string got = AnswerText(
                    RawExchange(i % 2 == 0 ? kAtSocket : kDciSocket, CommandRecord("PING"), false));
                if (got != "ping A" && got != "ping B") {
                    strays[i].push_back(got);
                }
                answered.fetch_add(1);
            }
        });
    }
    // An answer in pieces, half sent when the rules change under it.
    const int slow = ConnectTo(kAtSocket);
    ASSERT_GE(slow, 0);
    const std::string record = CommandRecord("PIECES");
    ASSERT_TRUE(WriteAll(slow, record.data(), record.size()));
    CommunicationMessage first{};
    // This blocks until the first byte arrives, which proves that the command was matched under
    // version A before the first reload. Without it the reload could win the race and the answer
    // would rightly be B.
    ASSERT_GT(recv(slow, &first, 1, 0), 0); // matched, its first piece out

    // The server starts with A, so round 0 writes B and each round after it changes the version
    // again; a reload that did nothing would show in any round.
    for (int round = 0; round < 10; ++round) {
        const std::string version = round % 2 == 0 ? "B" : "A";
        WriteFile(rules.Path(), Version(version));
        ASSERT_EQ(kill(server.Pid(), SIGHUP), 0);
        // kill returns before the server has read the file, so the new version is polled for.
        // Moving on at once could overwrite the file before this round's rules were ever used.
        EXPECT_TRUE(Eventually([&] {
            return AnswerText(RawExchange(kAtSocket, CommandRecord("PING"), false)) == "ping " + version;
        })) << round;
    }
    CommunicationMessage rest{};
    auto *bytes = reinterpret_cast<unsigned char *>(&rest);
    // The byte taken by the first recv is put back at the front, and the other 18743 bytes follow
    // it to make one whole record.
    bytes[0] = reinterpret_cast<const unsigned char *>(&first)[0];
    EXPECT_EQ(ReadExactly(slow, bytes + 1, sizeof(rest) - 1), sizeof(rest) - 1);
    close(slow);
    // The answer still names A, although B was put in place while it was being sent.
    EXPECT_EQ(FieldText(rest.buffer), "pieces A");

    stop = true;
    for (std::thread &client : clients) {
        client.join();
    }
    for (const auto &stray : strays) {
        // Comparing with an empty vector, rather than testing empty(), prints the odd answers when
        // it fails.
        EXPECT_EQ(stray, std::vector<std::string>{});
    }
    // Empty stray lists would prove nothing if no client had ever finished an exchange.
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.Log(), ""); // quiet: the reloads went well
}

TEST(Reload, KeepsTheRulesInUseWhenTheNewOnesAreInvalid)
{
    TempFile rules(Version("A"));
    Emulator server({"--rules", rules.Path(), "--at"});
    ASSERT_TRUE(server.Start()) << server.Log();
    WriteFile(rules.Path(), "{\"rules\": [{\"command\": \"PING\",\n \"stauts\": 1},\n {\"road\": \"bus\"}]}");
    ASSERT_EQ(kill(server.Pid(), SIGHUP), 0);
    ASSERT_TRUE(Eventually([&] { return server.Log().find("not reloaded") != std::string::npos; }))
        << server.Log();
    EXPECT_EQ(AnswerText(RawExchange(kAtSocket, CommandRecord("PING"), false)), "ping A");
    // A file that is gone is one more such error.
    unlink(rules.Path().c_str());
    ASSERT_EQ(kill(server.Pid(), SIGHUP), 0);
    ASSERT_TRUE(Eventually([&] { return Lines(server.Log()).size() >= 7; })) << server.Log();
    EXPECT_EQ(AnswerText(RawExchange(kAtSocket, CommandRecord("PING"), false)), "ping A");
    EXPECT_EQ(server.Stop(), 0);

    const std::string name = "cmdlink-server: " + rules.Path();
    const std::vector<std::string> lines = Lines(server.Log());
    ASSERT_EQ(lines.size(), 9u) << server.Log();
    EXPECT_EQ(lines[1], name + ":2: rule 1: \"stauts\": unknown key; did you mean \"status\"?");
    EXPECT_EQ(lines[2], name + ":3: rule 2: \"road\" must be \"buffer\", \"file\" or \"none\"");
    EXPECT_EQ(lines[3], name + " not reloaded: still answering from the 2 rules read before");
    EXPECT_EQ(lines[5], name + ": cannot read the rules file: No such file or directory");
    EXPECT_EQ(lines[6], name + " not reloaded: still answering from the 2 rules read before");
    EXPECT_EQ(lines[8], "cmdlink-server: stopped by SIGTERM after 2 commands");
}

// The last line names the signal that stopped the server; --quiet leaves
// out that line, the first one and those of the commands, but not errors.
TEST(Log, StopLinesAndWhatQuietKeeps)
{
    struct Case {
        int line;
        int signal;
        bool quiet;
        std::vector<std::string> log; // the lines, or their starts
    };
    // In the quiet row the short record is still #2: the first command is counted although its
    // line is left out. The first row spells its lines out further, while the SIGINT row needs
    // only enough to tell them apart.
    const Case cases[] = {
        {__LINE__,
         SIGTERM,
         false,
         {"cmdlink-server: listening on /dev/socket/AT_COMMUNICATION_SERVER, 17 rules from " + kRules,
          "cmdlink-server: #1 at \"BUFFER\" -> rule \"buffer\": status 2 (ok), buffer, 13 bytes",
          "cmdlink-server: #2 at \"\" -> short command record (3 of 18744 bytes): ",
          "cmdlink-server: stopped by SIGTERM after 2 commands"}},
        {__LINE__,
         SIGINT,
         false,
         {"cmdlink-server: listening on ", "cmdlink-server: #1 ", "cmdlink-server: #2 ",
          "cmdlink-server: stopped by SIGINT after 2 commands"}},
        {__LINE__,
         SIGTERM,
         true,
         {"cmdlink-server: #2 at \"\" -> short command record (3 of 18744 bytes): "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args = {"--rules", kRules, "--at"};
        if (c.quiet) {
            args.emplace_back("-q");
        }
        Emulator server(args);
        ASSERT_TRUE(server.Start()) << server.Log();
        // The first line goes out once the sockets listen, so it may come
        // after a first command's.
        if (!c.quiet) {
            // With -q no first line ever comes, and waiting for one would fail after the time
            // allowed.
            ASSERT_TRUE(Eventually([&] { return !server.Log().empty(); }));
        }
        EXPECT_EQ(AnswerText(RawExchange(kAtSocket, CommandRecord("BUFFER"), false)), "in the record");
        // Ending the sending side tells the server that no more than these 3 bytes will come; with
        // it left open, the server could not know that the record is short.
        ASSERT_TRUE(RawExchange(kAtSocket, "\x01\x02\x03", true));
        EXPECT_EQ(server.Stop(c.signal), 0);
        const std::vector<std::string> lines = Lines(server.Log());
        // The loop below indexes both lists, so a different count must end the test here.
        ASSERT_EQ(lines.size(), c.log.size()) << server.Log();
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind(c.log[i], 0), 0u) << lines[i];
        }
    }
}

// One of a thing is not "1 things".
TEST(Log, CountsOneInTheSingular)
{
    TempFile rules(R"({"rules": [{"command": "PING", "data": "pong"}]})");
    const std::string name = "cmdlink-server: ";
    Emulator server({"--rules", rules.Path(), "--at"});
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(Eventually([&] { return !server.Log().empty(); }));
    EXPECT_EQ(AnswerText(RawExchange(kAtSocket, CommandRecord("PING"), false)), "pong");
    kill(server.Pid(), SIGHUP);
    ASSERT_TRUE(Eventually([&] { return server.Log().find("reloaded") != std::string::npos; }))
        << server.Log();
    EXPECT_EQ(server.Stop(), 0);
    const std::vector<std::string> lines = Lines(server.Log());
    ASSERT_EQ(lines.size(), 4u) << server.Log();
    EXPECT_EQ(lines[0],
              name + "listening on /dev/socket/AT_COMMUNICATION_SERVER, 1 rule from " + rules.Path());
    EXPECT_EQ(lines[2], name + "reloaded 1 rule from " + rules.Path());
    EXPECT_EQ(lines[3], name + "stopped by SIGTERM after 1 command");
    const ToolRun check = RunTool(Tool::kServer, {"--check", "--rules", rules.Path()});
    EXPECT_EQ(check.out, rules.Path() + ": 1 rule, valid\n");
}

TEST(Transcript, StampsEachLineAndCarriesTheDataWhenAsked)
{
    for (const bool withData : {false, true}) {
        SCOPED_TRACE(withData);
        TempFile transcript;
        std::vector<std::string> args = {"--rules", kRules, "--dci", "--transcript", transcript.Path()};
        if (withData) {
            args.emplace_back("--transcript-data");
        }
        Emulator server(args);
        ASSERT_TRUE(server.Start()) << server.Log();
        // The stamps are in wall-clock time, so this can't be the steady clock used for timeouts.
        const auto before = std::chrono::system_clock::now() - 1ms;
        for (const char *command : {"BUFFER", "FILE", "NODATA", "CLOSE"}) {
            // The results are not checked here: CLOSE is expected to give no data, and this test
            // judges only the transcript.
            RawExchange(kDciSocket, CommandRecord(command), false);
        }
        ASSERT_TRUE(RawExchange(kDciSocket, "x", true));
        RemoveResultFiles();
        // The transcript is read after the server has ended, when nothing more can be added to it.
        EXPECT_EQ(server.Stop(), 0);
        const auto after = std::chrono::system_clock::now();

        // The entries follow the order of the exchanges, which run one after another. An empty
        // string means that the key is there with no text, as for NODATA; nullptr means that there
        // is no key at all, as for CLOSE. FILE expects the file's contents and not its path.
        const char *const data[] = {"in the record", "in a file\nsecond line\n", "", nullptr,
                                    "cmdlink-server: short command record (1 of 18744 bytes)"};
        const std::vector<std::string> lines = Lines(transcript.Contents());
        ASSERT_EQ(lines.size(), std::size(data)) << transcript.Contents();
        for (size_t i = 0; i < lines.size(); ++i) {
            const nlohmann::json entry = nlohmann::json::parse(lines[i]);
            // The time, to the millisecond, between the start and the stop.
            const std::string time = entry.at("time").get<std::string>();
            std::smatch fields;
            ASSERT_TRUE(
                std::regex_match(time, fields, std::regex(R"((\d{4}-\d\d-\d\d)T(\d\d:\d\d:\d\d)\.(\d{3})Z)")))
                << time;
            std::tm utc{};
            std::istringstream(fields[1].str() + " " + fields[2].str()) >>
                std::get_time(&utc, "%Y-%m-%d %H:%M:%S");
            // timegm reads the fields as UTC, which the Z promises; mktime would shift them by the
            // local time zone.
            const auto written = std::chrono::system_clock::from_time_t(timegm(&utc)) +
                                 std::chrono::milliseconds(std::stoi(fields[3].str()));
            // A stamp drops what is below a millisecond: a line written at .3458 s carries .345,
            // which is earlier than a start at .3457 s. Rounding the start down as well keeps such
            // a line in range.
            EXPECT_GE(written, std::chrono::floor<std::chrono::milliseconds>(before)) << time;
            EXPECT_LE(written, after) << time;
            if (withData && data[i] != nullptr) {
                EXPECT_EQ(entry.at("data"), data[i]) << lines[i];
            } else {
                EXPECT_FALSE(entry.contains("data")) << lines[i]; // not asked for, or nothing answered
            }
        }
    }
}

TEST(Check, ExitsByItsErrorsNotByItsWarnings)
{
    // One error in each rule, a bad road and a bad status, so two lines on stderr show that
    // checking goes on past the first bad rule.
    TempFile broken("{\"rules\": [{\"command\": \"AT\", \"road\": \"bus\"}, {\"status\": \"okay\"}]}");
    const ToolRun errors = RunTool(Tool::kServer, {"--check", "-v", "--rules", broken.Path()});
    EXPECT_EQ(errors.code, 1);
    EXPECT_EQ(errors.out, ""); // no listing, no summary
    EXPECT_EQ(Lines(errors.err).size(), 2u) << errors.err;

    // The first rule takes every "AT", so the second can never be reached. That is worth a warning
    // but leaves the file valid: exit status 0, with the summary on stdout and the warning on
    // stderr.
    TempFile shadowed("{\"rules\": [{\"command\": \"AT\"}, {\"command\": \"AT\"}]}");
    const ToolRun warnings = RunTool(Tool::kServer, {"--check", "--rules", shadowed.Path()});
    EXPECT_EQ(warnings.code, 0);
    EXPECT_EQ(warnings.out, shadowed.Path() + ": 2 rules, valid, 1 warning\n");
    EXPECT_EQ(warnings.err, "cmdlink-server: " + shadowed.Path() +
                                ":1: warning: rule 2 never answers: rule 1 (line 1) matches every command it "
                                "matches\n");
    // The built-in rules draw none.
    const ToolRun builtIn = RunTool(Tool::kServer, {"--check", "--verbose"});
    EXPECT_EQ(builtIn.code, 0);
    EXPECT_EQ(builtIn.err, "");
    // --verbose lists the rules before the summary, so only the end is compared; the leading line
    // break makes sure that the summary is a whole line.
    EXPECT_TRUE(builtIn.out.ends_with("\n(built-in modem rules): 13 rules, valid\n")) << builtIn.out;
}

TEST(Options, NewOnesAreDocumentedAndGoWithTheirPartners)
{
    struct Case {
        int line;
        std::vector<std::string> args;
        const char *error;
    };
    const Case cases[] = {
        {__LINE__, {"-v"}, "--verbose goes with --check"},
        {__LINE__, {"--verbose", "--at"}, "--verbose goes with --check"},
        {__LINE__, {"--transcript-data"}, "--transcript-data goes with --transcript"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = RunTool(Tool::kServer, c.args);
        // Wrong usage exits with 2, apart from the 1 that --check gives for invalid rules.
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err, "cmdlink-server: " + std::string(c.error) + "\nTry 'cmdlink-server --help'.\n");
        // The options are refused before the server opens its socket.
        EXPECT_FALSE(PathExists(kAtSocket));
    }
    const ToolRun help = RunTool(Tool::kServer, {"--help"});
    EXPECT_EQ(help.code, 0);
    const std::string page = ReadWholeFile(CMDLINK_SERVER_MAN_PAGE);
    for (const char *option : {"--transcript-data", "--quiet", "--check", "--verbose", "SIGHUP"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
        std::string escaped;
        for (const char c : std::string(option)) {
            // The manual page's source writes each hyphen of an option as "\-", so "--quiet" is
            // looked for as "\-\-quiet"; SIGHUP has no hyphen and stays as it is.
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        }
        EXPECT_NE(page.find(escaped), std::string::npos) << option;
    }
    EXPECT_NE(help.out.find("-v, --verbose"), std::string::npos);
}

} // namespace
