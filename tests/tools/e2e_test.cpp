// Both tools end to end, on the real socket paths inside scripts/devns:
// cmdlink-send through the library against cmdlink-server, and the server
// against raw clients that misbehave.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/io.h"
#include "support/messages.h"
#include "support/private_dev.h"
#include "support/tools.h"

namespace {

using namespace cmdlink::test;
using namespace std::chrono_literals;

// Path of the rules file, supplied by the build through a macro. The fixture, the idle-timeout
// test and the --check test share it, and the last of these expects exactly 17 rules, so a rule
// added to the file changes that expectation too.
const std::string kRules = CMDLINK_E2E_RULES_FILE;

// Reads the transcript as one JSON object per line, in the order written. A file that is still
// empty gives an empty vector, which is what callers poll on; a line that is not valid JSON makes
// parse throw, and that fails the test.
std::vector<nlohmann::json> TranscriptEntries(const TempFile &transcript)
{
    std::vector<nlohmann::json> entries;
    std::istringstream lines(transcript.Contents());
    for (std::string line; std::getline(lines, line);) {
        entries.push_back(nlohmann::json::parse(line));
    }
    return entries;
}

// --json output with the time taken, which varies, as "elapsed_ms":MS.
std::string WithoutElapsed(const std::string &out)
{
    // The character class covers fractions and exponents and stops at the comma or brace after the
    // number. Output without the field comes back unchanged, so plain-text cases can go through
    // the same comparison as --json cases.
    return std::regex_replace(out, std::regex("\"elapsed_ms\":[0-9.e+-]+"), "\"elapsed_ms\":MS");
}

// The emulator on both sockets with the test rules and a transcript. Every
// test ends with a clean stop: exit 0, socket files and result files gone.
class ToolsEndToEnd : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
    // that did not come up. TearDown runs all the same.
    void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.Log(); }

    // The stop has to come first: the checks after it are about what the server leaves behind once
    // it has exited.
    void TearDown() override
    {
        EXPECT_EQ(server_.Stop(), 0) << server_.Log();
        EXPECT_FALSE(PathExists(kAtSocket));
        EXPECT_FALSE(PathExists(kDciSocket));
        EXPECT_EQ(DirectoryEntries(kResultDirectory), std::vector<std::string>{});
        RemoveResultFiles(); // so that one test's leftovers fail only that test
    }

    // Must stay declared before server_, whose initialiser calls transcript_.Path(). Members are
    // built in declaration order and destroyed in reverse, so the file object also outlives the
    // emulator that writes to it.
    TempFile transcript_;
    // No --at here, so the server opens both sockets, and TearDown checks both paths.
    Emulator server_{{"--rules", kRules, "--transcript", transcript_.Path(), "--threads", "2"}};
};

TEST_F(ToolsEndToEnd, SendPrintsWhatCameBackAndExitsByOutcome)
{
    struct Case {
        int line;
        std::vector<std::string> args;
        const char *received; // the command as the transcript shows it
        int code;
        const char *out; // null: not looked at (the library's own texts)
        const char *err; // the tool's last line, "" for none
    };
    // clang-format off
    const Case cases[] = {
        {__LINE__, {"BUFFER"}, "BUFFER", 0, "in the record", ""},
        {__LINE__, {"FILE"}, "FILE", 0, "in a file\nsecond line\n", ""},
        {__LINE__, {"NODATA"}, "NODATA", 0, "", ""},
        {__LINE__, {"PIECES"}, "PIECES", 0, "whole after all", ""},
        {__LINE__, {"--target", "sim", "AT+CSQ"}, "AT+CSQ", 0, "sim AT+CSQ", ""},
        {__LINE__, {"--dci", "STATUS"}, "STATUS", 0, "dci ready", ""},
        {__LINE__, {"ECHO", "two", "words"}, "ECHO two words", 0, "ECHO two words", ""},
        {__LINE__, {"--", "ECHO", "-x"}, "ECHO -x", 0, "ECHO -x", ""},
        {__LINE__, {"FAIL"}, "FAIL", 1, "+CME ERROR: 16", "cmdlink-send: the command failed\n"},
        {__LINE__, {"AT+CSQ"}, "AT+CSQ", 1, "no rule", "cmdlink-send: the command failed\n"},
        {__LINE__, {"STATUS"}, "STATUS", 1, "no rule", "cmdlink-send: the command failed\n"},
        {__LINE__, {"-q", "FAIL"}, "FAIL", 1, "+CME ERROR: 16", ""},
        {__LINE__, {"LENGTH"}, "LENGTH", 1, "four",
         "cmdlink-send: the AT server's answer states 5 bytes of data and carries 4\n"},
        // The library's own texts are no data.
        {__LINE__, {"STRANGE"}, "STRANGE", 1, "",
         "cmdlink-send: the AT server's answer has status 7, neither ok (2) nor fail (3) (the library's text: "
         "COMMONICATION:the return value error.)\n"},
        {__LINE__, {"TRUNCATE"}, "TRUNCATE", 1, "",
         "cmdlink-send: the answer from the AT server ended after 100 of 18744 bytes\n"},
        {__LINE__, {"CLOSE"}, "CLOSE", 1, "", "cmdlink-send: the AT server closed the connection without answering "
         "(the library's text: COMMONICATION:the return value error.)\n"},
        {__LINE__, {"BADPATH"}, "BADPATH", 1, "",
         "cmdlink-send: the library did not read the result file '/etc/cmdlink-none' that the AT server named: it lies "
         "outside /dev/communication, the only place the library reads result files from\n"},
        {__LINE__, {"--max-bytes", "5", "BUFFER"}, "BUFFER", 1, "in th",
         "cmdlink-send: the result data (13 bytes) do not fit --max-bytes 5; they need --max-bytes 13\n"},
        {__LINE__, {"--max-bytes", "22", "FILE"}, "FILE", 1, "",
         "cmdlink-send: the result data (22 bytes, in a result file) do not fit --max-bytes 22; they need --max-bytes 23\n"},
        {__LINE__, {"--max-bytes", "23", "FILE"}, "FILE", 0, "in a file\nsecond line\n", ""},
        {__LINE__, {"--timeout", "0.3", "SLOW"}, "SLOW", 4, "", "cmdlink-send: no answer from the AT server within 0.3 s\n"},
        {__LINE__, {"--timeout", "1", "SLOWPIECES"}, "SLOWPIECES", 4, "",
         "cmdlink-send: the answer from the AT server did not arrive in time\n"},
        {__LINE__, {"--json", "BUFFER"}, "BUFFER", 0, "{\"command\":\"BUFFER\",\"server\":\"at\",\"target\":\"\",\"status\":\"ok\","
         "\"exit\":0,\"elapsed_ms\":MS,\"bytes\":13,\"data\":\"in the record\"}\n", ""},
        {__LINE__, {"--json", "FAIL"}, "FAIL", 1, "{\"command\":\"FAIL\",\"server\":\"at\",\"target\":\"\",\"status\":\"command-failed\","
         "\"exit\":1,\"elapsed_ms\":MS,\"bytes\":14,\"data\":\"+CME ERROR: 16\",\"message\":\"the command failed\"}\n",
         "cmdlink-send: the command failed\n"},
        {__LINE__, {"--json", "--timeout", "0.3", "--dci", "SLOW"}, "SLOW", 4, "{\"command\":\"SLOW\",\"server\":\"dci\","
         "\"target\":\"\",\"status\":\"time-out\",\"exit\":4,\"elapsed_ms\":MS,\"bytes\":0,\"data\":\"\","
         "\"message\":\"no answer from the DCI server within 0.3 s\"}\n",
         "cmdlink-send: no answer from the DCI server within 0.3 s\n"},
    };
    // clang-format on
    std::multiset<std::string> sent;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const auto start = std::chrono::steady_clock::now();
        const ToolRun run = RunTool(Tool::kSend, c.args);
        EXPECT_EQ(run.code, c.code) << run.err;
        if (c.out != nullptr) {
            EXPECT_EQ(WithoutElapsed(run.out), c.out);
        }
        // The library's log comes first; the tool's own message is the last line.
        const size_t lastLine = run.err.rfind('\n', run.err.size() >= 2 ? run.err.size() - 2 : 0);
        const std::string tail = run.err.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
        if (*c.err != '\0') {
            EXPECT_EQ(tail, c.err);
        } else {
            EXPECT_EQ(run.err.find("cmdlink-send:"), std::string::npos) << run.err;
        }
        if (c.code == 4) {
            EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms); // did not wait for the answer
        }
        sent.insert(c.received);
    }
    // The server took each command once, whatever became of the answer (an
    // answer dropped half-way has a second entry under the same number).
    const auto received = [&] {
        std::map<int, std::string> bySeq;
        for (const nlohmann::json &entry : TranscriptEntries(transcript_)) {
            bySeq[entry["seq"].get<int>()] = entry["command"].get<std::string>();
        }
        std::multiset<std::string> commands;
        for (const auto &[seq, command] : bySeq) {
            commands.insert(command);
        }
        return commands;
    };
    EXPECT_TRUE(Eventually([&] { return received() == sent; })) << transcript_.Contents();
}

// Standard output on a full device: the answer is lost, so the exchange
// did not succeed, and the tool says why.
TEST_F(ToolsEndToEnd, SendFailsWhenTheAnswerCannotBeWritten)
{
    // Writes to /dev/full fail with ENOSPC, which is the failure this test needs. Where the device
    // is missing the test is skipped, and TearDown still checks the clean stop.
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full here";
    }
    // Covers plain output, JSON output and the output of a failing command. FAIL would exit with 1
    // in any case, so for that row only the message shows that the write error was noticed.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"BUFFER"}, {"--json", "BUFFER"}, {"FAIL"}}) {
        // Only the JSON row has more than one argument, so the size is enough to tell the two
        // BUFFER rows apart in a failure report.
        SCOPED_TRACE(args.back() + (args.size() > 1 ? " --json" : ""));
        // The third argument sends the tool's standard output to the device, so the checks look
        // only at the exit code and the error text.
        const ToolRun run = RunTool(Tool::kSend, args, "/dev/full");
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find("cmdlink-send: could not write the answer: No space left on device\n"),
                  std::string::npos)
            << run.err;
    }
}

TEST_F(ToolsEndToEnd, SendGoesThroughTheLibraryAndServerLogsEachCommand)
{
    // With --log=always the library's log appears although the command succeeds. The two log
    // phrases looked for below show that the exchange went through the library.
    const ToolRun run = RunTool(Tool::kSend, {"--log=always", "--target", "sim", "AT+CGMI"});
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.err.find("client received is :"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("IsRecvLenOk: all is ok, good luck!"), std::string::npos) << run.err;
    // Fatal on purpose: at(0) on the next line would throw if no entry had arrived yet.
    ASSERT_TRUE(Eventually([&] { return !TranscriptEntries(transcript_).empty(); }));
    const nlohmann::json entry = TranscriptEntries(transcript_).at(0);
    EXPECT_EQ(entry["server"], "at");
    EXPECT_EQ(entry["target"], "sim");
    EXPECT_EQ(entry["command"], "AT+CGMI");
    EXPECT_EQ(entry["rule"], "sim");
    EXPECT_EQ(entry["status"], COMM_RET_OK);
    EXPECT_EQ(entry["road"], "buffer");
    // The rule answers with the target and the command, "sim AT+CGMI": 3 + 1 + 7 = 11 characters.
    EXPECT_EQ(entry["data_len"], 11);
    // Counts what went over the socket, the whole fixed-size record, however short the data in it.
    // Compare data_len just above.
    EXPECT_EQ(entry["bytes"], sizeof(CommunicationMessage));
    EXPECT_NE(
        server_.Log().find("cmdlink-server: #1 at \"AT+CGMI\" target \"sim\" -> rule \"sim\": status 2 (ok), "
                           "buffer, 11 bytes\n"),
        std::string::npos)
        << server_.Log();
}

TEST_F(ToolsEndToEnd, ServerAnswersShortAndGarbledRecordsWithFailure)
{
    struct Case {
        int line;
        std::string bytes;
        const char *reason;
    };
    // Starts from a well-formed record and overwrites the entire command field, so that no
    // terminating NUL is left inside it. The record keeps its full length, which separates this
    // case from the short ones.
    std::string noCommandEnd = CommandRecord("");
    std::fill_n(noCommandEnd.begin() + offsetof(CommunicationMessage, command),
                sizeof(CommunicationMessage::command), 'x');
    // The command is a valid one, so the unterminated target is the only thing the server can
    // object to.
    std::string noTargetEnd = CommandRecord("BUFFER");
    std::fill_n(noTargetEnd.begin() + offsetof(CommunicationMessage, target),
                sizeof(CommunicationMessage::target), 't');
    const Case cases[] = {
        {__LINE__, CommandRecord("BUFFER").substr(0, 100), "short command record (100 of 18744 bytes)"},
        {__LINE__, CommandRecord("BUFFER").substr(0, 18743), "short command record (18743 of 18744 bytes)"},
        {__LINE__, std::string(3, '\xff'), "short command record (3 of 18744 bytes)"},
        {__LINE__, noCommandEnd, "garbled command record (command text without an end)"},
        {__LINE__, noTargetEnd, "garbled command record (target text without an end)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const auto answer = RawExchange(kAtSocket, c.bytes, true);
        ASSERT_TRUE(answer);
        // Fatal, since the bytes are read as a record next. Even a 3-byte request gets a full-size
        // record in reply.
        ASSERT_EQ(answer->size(), sizeof(CommunicationMessage));
        const CommunicationMessage record = AsRecord(*answer);
        EXPECT_EQ(record.ret, COMM_RET_FAIL);
        EXPECT_EQ(record.isSendData, DATA_SEND);
        EXPECT_EQ(record.transmissionMode, TRANS_BY_BUFFER);
        EXPECT_EQ(FieldText(record.buffer), std::string("cmdlink-server: ") + c.reason);
        // The length counts the text without its terminating NUL.
        EXPECT_EQ(record.dataLen, FieldText(record.buffer).size());
    }
    // A client that connects and leaves without a word costs nothing.
    EXPECT_EQ(RawExchange(kDciSocket, "", true), std::string());
    // After all the bad records a good one must still be served, this time on the DCI socket. The
    // five bad ones went to the AT socket.
    const auto answer = RawExchange(kDciSocket, CommandRecord("BUFFER"), false);
    ASSERT_TRUE(answer);
    EXPECT_EQ(FieldText(AsRecord(*answer).buffer), "in the record");
}

TEST_F(ToolsEndToEnd, ResultFilesArePrivateAndGoneWhenTheAnswerIsNot)
{
    // A file answer read by hand: the file is the client's to delete.
    const auto answer = RawExchange(kAtSocket, CommandRecord("FILE"), false);
    ASSERT_TRUE(answer);
    const CommunicationMessage record = AsRecord(*answer);
    EXPECT_EQ(FieldText(record.command), "FILE"); // the answer names its command
    const std::string path = FieldText(record.path);
    // rfind with position 0 can match only at the very start, so this is a prefix test that does
    // not scan the rest of the path.
    EXPECT_EQ(path.rfind("/dev/communication/", 0), 0u) << path;
    struct stat info {};
    // lstat does not follow links, so a symbolic link at this path would fail the regular-file
    // check instead of passing on behalf of its target.
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask keeps the set-user-ID, set-group-ID and sticky bits along with the permissions, so
    // exactly 0600 also means that none of those is set.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadWholeFile(path), "in a file\nsecond line\n");
    // "in a file\n" is 10 bytes and "second line\n" is 12. The record states the length although
    // the data themselves are in the file.
    EXPECT_EQ(record.dataLen, 22u);
    // The raw exchange bypasses the library, so the test deletes the file itself. The check
    // further down that the directory becomes empty is then about the two dropped answers.
    unlink(path.c_str());

    // A client that leaves during the delay: no file is ever written.
    EXPECT_FALSE(RawExchange(kAtSocket, CommandRecord("SLOWFILE"), false, 50ms));
    // One that leaves after the first piece: the written file is removed.
    EXPECT_FALSE(RawExchange(kAtSocket, CommandRecord("PIECESFILE"), false, 150ms));
    // Four entries: the dropped one of PIECESFILE after the answer it began.
    EXPECT_TRUE(Eventually([&] { return TranscriptEntries(transcript_).size() == 4; }))
        << transcript_.Contents();
    // Polled on its own: an entry in the transcript does not by itself show that the file has
    // already been removed.
    EXPECT_TRUE(Eventually([] { return DirectoryEntries(kResultDirectory).empty(); }));
    const auto entries = TranscriptEntries(transcript_);
    std::map<std::string, std::string> notes;
    for (const nlohmann::json &entry : entries) {
        // A later entry replaces an earlier one with the same command. PIECESFILE has two, so the
        // map ends up with the note of the second, the dropped one.
        notes[entry["command"].get<std::string>()] = entry["note"].get<std::string>();
    }
    EXPECT_EQ(notes["SLOWFILE"], "dropped: the client closed the connection before the answer");
    EXPECT_EQ(notes["PIECESFILE"].rfind("dropped: ", 0), 0u) << notes["PIECESFILE"];
}

TEST_F(ToolsEndToEnd, ServerRefusesASecondServerOnItsSockets)
{
    // RunTool returns only when the program has ended, so a second server that started serving
    // would not get past this line.
    const ToolRun second = RunTool(Tool::kServer, {"--rules", kRules});
    EXPECT_EQ(second.code, 1);
    EXPECT_EQ(second.err,
              "cmdlink-server: /dev/socket/AT_COMMUNICATION_SERVER: another server is listening there\n");
    // The refusal must leave the socket file of the running server in place; had the second server
    // removed it, this client could not connect.
    EXPECT_EQ(RunTool(Tool::kSend, {"BUFFER"}).code, 0); // the first one is unharmed
}

// Binary data from "data_hex" and "data_base64" reach the client byte for
// byte, in the record and in a result file (a NUL too, as data_len says); cmdlink-send calls data that
// are not UTF-8 so, and the transcript shows them as it shows any data.
TEST(ToolsWithBinaryRules, AnswersTheBytesGiven)
{
    TempFile rules(R"({"rules": [
        {"command": "BIN", "data_hex": "fffe 4f4b"},
        {"server": "dci", "command": "BLOB", "data_base64": "gAEA", "road": "file"}]})");
    TempFile transcript;
    Emulator server({"--rules", rules.Path(), "--transcript", transcript.Path(), "--transcript-data"});
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::optional<std::string> answer = RawExchange(kAtSocket, CommandRecord("BIN"), false);
    ASSERT_TRUE(answer);
    const CommunicationMessage record = AsRecord(*answer);
    EXPECT_EQ(record.dataLen, 4u);
    EXPECT_EQ(std::string(record.buffer, 5), std::string("\xff\xfeOK\0", 5));

    const ToolRun json = RunTool(Tool::kSend, {"--json", "BIN"});
    EXPECT_EQ(nlohmann::json::parse(json.out)["status"], "not-utf8") << json.out;
    const ToolRun file = RunTool(Tool::kSend, {"--dci", "BLOB"});
    EXPECT_EQ(file.code, 0) << file.err;
    EXPECT_EQ(file.out, "\x80\x01"); // cmdlink-send takes data to end at a NUL
    EXPECT_EQ(server.Stop(), 0);

    const std::vector<nlohmann::json> entries = TranscriptEntries(transcript);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["data_len"], 4);
    EXPECT_EQ(entries[2]["road"], "file");
    EXPECT_EQ(entries[2]["data_len"], 3);
}

TEST(ToolsWithoutServer, SendReportsNoConnection)
{
    const std::string at = "AT server at /dev/socket/AT_COMMUNICATION_SERVER: No such file or directory";
    const std::string dci = "DCI server at /dev/socket/DCI_COMMUNICATION_SERVER: No such file or directory";
    // These tests run in a private /dev (CMDLINK_DEVNS set).
    const std::string hint =
        "no server listens in this private /dev (cmdlink-devns --no-server starts none): "
        "start cmdlink-server";
    struct Case {
        int line;
        std::vector<std::string> args;
        std::string out;
        std::string err; // after the library's lines
        bool libraryLines;
    };
    // clang-format off
    const Case cases[] = {
        {__LINE__, {"AT"}, "", "cmdlink-send: " + at + "\ncmdlink-send: hint: " + hint + "\n", true},
        {__LINE__, {"--dci", "AT"}, "", "cmdlink-send: " + dci + "\ncmdlink-send: hint: " + hint + "\n", true},
        {__LINE__, {"--json", "AT"}, "{\"command\":\"AT\",\"server\":\"at\",\"target\":\"\",\"status\":\"could-not-connect\","
         "\"exit\":3,\"elapsed_ms\":MS,\"bytes\":0,\"data\":\"\",\"message\":\"" + at + "\",\"errno\":\"ENOENT\","
         "\"reason\":\"No such file or directory\",\"socket\":\"/dev/socket/AT_COMMUNICATION_SERVER\",\"hint\":\"" +
         hint + "\"}\n",
         "cmdlink-send: " + at + "\ncmdlink-send: hint: " + hint + "\n", true},
        {__LINE__, {"-q", "AT"}, "", "", false},
        // --wait gives up after its time, with the connect's reason.
        {__LINE__, {"--wait", "0.3", "AT"}, "", "cmdlink-send: " + at + " (after waiting 0.3 s)\ncmdlink-send: hint: " +
         hint + "\n", true},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = RunTool(Tool::kSend, c.args);
        EXPECT_EQ(run.code, 3);
        EXPECT_EQ(WithoutElapsed(run.out), c.out);
        // After the library's own line about the failed connect.
        EXPECT_EQ(run.err.find("connect the server socket fail") != std::string::npos, c.libraryLines)
            << run.err;
        EXPECT_TRUE(run.err.ends_with(c.err)) << run.err;
    }
    // With --json and -q, all of it is in the JSON.
    const ToolRun quiet = RunTool(Tool::kSend, {"--json", "-q", "AT"});
    EXPECT_EQ(quiet.err, "");
    const nlohmann::json line = nlohmann::json::parse(quiet.out);
    EXPECT_EQ(line["errno"], "ENOENT");
    EXPECT_EQ(line["message"], at);
}

// --wait: the first command waits for a server that starts later.
TEST(ToolsWithoutServer, SendWaitsForTheServer)
{
    std::vector<std::string> argv = ToolCommand(Tool::kSend);
    argv.insert(argv.end(), {"--wait", "20", "BUFFER"});
    Child send(argv);
    ASSERT_TRUE(send.Start());
    std::this_thread::sleep_for(300ms);
    Emulator server({"--rules", kRules});
    ASSERT_TRUE(server.Start()) << server.Log();
    EXPECT_EQ(send.Wait(), 0) << send.Err();
    EXPECT_EQ(send.Out(), "in the record");
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

// Bad usage has to be found before any connection is tried. No server is running, so an attempt to
// connect would show up as exit code 3 and extra log lines, while these rows demand 2 and an exact
// error text.
TEST(ToolsWithoutServer, SendRefusesBadUsage)
{
    struct Case {
        int line;
        std::vector<std::string> args;
        const char *err;
    };
    // The length rows sit one past the limit: 33 characters for a target of at most 32, and 9219
    // for a command of at most 9218. {"AT", 9216 times 'c'} shows that the joined text is what
    // counts: 2 + 1 + 9216 = 9219. In "-jx" the letters are taken one by one, so the message names
    // -x.
    const Case cases[] = {
        {__LINE__, {}, "no command given"},
        {__LINE__, {"--json"}, "no command given"},
        {__LINE__, {"--bogus", "AT"}, "unknown option '--bogus'"},
        {__LINE__, {"--timeout"}, "option '--timeout' needs a value"},
        {__LINE__, {"--timeout", "soon", "AT"}, "--timeout takes seconds from 0 to 86400, not 'soon'"},
        {__LINE__, {"--timeout", "-1", "AT"}, "--timeout takes seconds from 0 to 86400, not '-1'"},
        {__LINE__, {"--timeout", "nan", "AT"}, "--timeout takes seconds from 0 to 86400, not 'nan'"},
        {__LINE__, {"--max-bytes", "0", "AT"}, "--max-bytes takes a number from 1 to 67108864, not '0'"},
        {__LINE__, {"--max-bytes", "12k", "AT"}, "--max-bytes takes a number from 1 to 67108864, not '12k'"},
        {__LINE__, {"--target", std::string(33, 't'), "AT"}, "--target takes at most 32 characters"},
        {__LINE__, {std::string(9219, 'c')}, "the command has 9219 characters, at most 9218 fit"},
        {__LINE__, {"AT", std::string(9216, 'c')}, "the command has 9219 characters, at most 9218 fit"},
        {__LINE__, {"--log=sometimes", "AT"}, "--log takes failure, always or never, not 'sometimes'"},
        {__LINE__, {"--log"}, "option '--log' needs a value"},
        {__LINE__, {"--data=utf8", "AT"}, "--data takes text, hex or base64, not 'utf8'"},
        {__LINE__, {"-f"}, "option '-f' needs a value"},
        {__LINE__, {"-x", "AT"}, "unknown option '-x'"},
        {__LINE__, {"-jx", "AT"}, "unknown option '-x'"},
        {__LINE__,
         {"--file", "commands", "AT"},
         "--file takes the commands from the file; give no COMMAND as well"},
        {__LINE__, {"--json", "ECHO \xff"}, "the command is not valid UTF-8, which --json cannot show"},
        {__LINE__, {"--json", "-T", "\xc3", "AT"}, "--target is not valid UTF-8, which --json cannot show"},
        {__LINE__, {"-q"}, "no command given"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = RunTool(Tool::kSend, c.args);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, "");
        // The whole of standard error is compared, so a log line from the library or a second
        // message would fail the row.
        EXPECT_EQ(run.err, "cmdlink-send: " + std::string(c.err) + "\nTry 'cmdlink-send --help'.\n");
    }
    // Help that was asked for is a success and goes to standard output, unlike the usage hint
    // above, which goes to standard error with code 2.
    const ToolRun help = RunTool(Tool::kSend, {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("Usage: cmdlink-send [OPTION]... COMMAND...\n", 0), 0u);
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
    // The expected text is built from kToolsVersion, so a new version number needs no change here.
    EXPECT_EQ(RunTool(Tool::kSend, {"--version"}).out, "cmdlink-send " + std::string(kToolsVersion) + "\n");
}

TEST(ToolsWithoutServer, ServerRefusesBadRulesWithFileAndLine)
{
    TempFile bad("{\"rules\": [\n  {\"command\": \"AT\",\n   \"stauts\": \"ok\"}\n]}\n");
    const ToolRun run = RunTool(Tool::kServer, {"--rules", bad.Path()});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "cmdlink-server: " + bad.Path() +
                           ":3: rule 1: \"stauts\": unknown key; did you mean \"status\"?\n");
    EXPECT_FALSE(PathExists(kAtSocket));

    const ToolRun missing = RunTool(Tool::kServer, {"--rules", "/nonexistent.json"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err,
              "cmdlink-server: /nonexistent.json: cannot read the rules file: No such file or directory\n");

    const ToolRun usage = RunTool(Tool::kServer, {"--threads", "0"});
    EXPECT_EQ(usage.code, 2);
    EXPECT_EQ(usage.err, "cmdlink-server: --threads takes a whole number from 1 to 1024, not '0'\n"
                         "Try 'cmdlink-server --help'.\n");

    const ToolRun check = RunTool(Tool::kServer, {"--check", "--rules", kRules});
    EXPECT_EQ(check.code, 0);
    EXPECT_EQ(check.out, kRules + ": 17 rules, valid\n");
}

// Three servers in turn use the same socket path. The inner blocks end the life of each emulator
// object before the next one starts.
TEST(ToolsWithoutServer, ServerStopsCleanlyAndReplacesStaleSockets)
{
    {
        Emulator server({"--quiet"});
        ASSERT_TRUE(server.Start());
        // SIGINT has to give the same orderly end as the default signal: exit code 0 and both
        // socket files removed.
        EXPECT_EQ(server.Stop(SIGINT), 0);
        EXPECT_FALSE(PathExists(kAtSocket));
        EXPECT_FALSE(PathExists(kDciSocket));
    }
    {
        Emulator killed({"--at"});
        ASSERT_TRUE(killed.Start());
        // SIGKILL cannot be caught, so the server gets no chance to clean up. The code follows the
        // shell's convention for death by signal: 128 + 9 = 137.
        EXPECT_EQ(killed.Stop(SIGKILL), 128 + SIGKILL);
        EXPECT_TRUE(PathExists(kAtSocket)); // left behind, nobody listening
        EXPECT_FALSE(PathExists(kDciSocket));
    }
    // Binding to a path that already exists fails, so this start succeeds only if the server first
    // clears away the file left by the killed one. A path where a server still listens is refused
    // instead, as ServerRefusesASecondServerOnItsSockets shows.
    Emulator server({"--at"});
    ASSERT_TRUE(server.Start()) << server.Log();
    // The built-in rules: ordinary modem commands, by both roads, and an error.
    const ToolRun csq = RunTool(Tool::kSend, {"AT+CSQ"});
    EXPECT_EQ(csq.code, 0);
    EXPECT_EQ(csq.out, "+CSQ: 23,99\r\n\r\nOK\r\n");
    const ToolRun identity = RunTool(Tool::kSend, {"ATI"});
    EXPECT_EQ(identity.code, 0);
    // Only the beginning of the identity text is compared, so the lines after the manufacturer can
    // change freely.
    EXPECT_EQ(identity.out.rfind("Manufacturer: cmdlink\r\n", 0), 0u) << identity.out;
    const ToolRun pin = RunTool(Tool::kSend, {"AT+CPIN=0000"});
    EXPECT_EQ(pin.code, 1);
    // The text of a failed command is still printed to standard output; the failure shows in the
    // exit code.
    EXPECT_EQ(pin.out, "+CME ERROR: 16\r\n");
    EXPECT_EQ(RunTool(Tool::kSend, {"--dci", "STATUS"}).code, 3); // AT only
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_FALSE(PathExists(kAtSocket));
    EXPECT_TRUE(DirectoryEntries(kResultDirectory).empty());
}

TEST(ToolsWithoutServer, ServerAnswersAnIncompleteRecordAfterTheIdleTimeout)
{
    // The limit is set to 1 s to keep the test short, and --at leaves the DCI socket out.
    Emulator server({"--rules", kRules, "--idle-timeout", "1", "--at"});
    ASSERT_TRUE(server.Start());
    const auto start = std::chrono::steady_clock::now();
    // Sends 10 bytes of a valid record and then waits. The 20 s allowance is far above the
    // server's limit, so it is the server that ends the wait and not the client.
    const auto answer = RawExchange(kAtSocket, CommandRecord("BUFFER").substr(0, 10), false, 20s);
    ASSERT_TRUE(answer);
    // Shows that the server really waited for the rest of the record; an immediate refusal would
    // carry the same text. The bound is 100 ms under the limit to allow for timer differences.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_EQ(FieldText(AsRecord(*answer).buffer),
              "cmdlink-server: short command record (10 of 18744 bytes)");
    EXPECT_EQ(server.Stop(), 0);
}

} // namespace
