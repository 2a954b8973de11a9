// cmdlink-send end to end, against cmdlink-server inside scripts/devns: the
// library's log lines held or not (--log), commands from a file (--file)
// with their marks (--echo, --separator), the data's forms (--data), the
// JSON statuses, a closed output pipe, the interactive session (-i) on a
// pseudo-terminal, the short options, the examples of --help and the man
// page, and the bash completion. Usage
// errors are in e2e_test.cpp with the others.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/io.h"
#include "support/private_dev.h"
#include "support/terminal.h"
#include "support/tools.h"

namespace {

using namespace cmdlink::test;
using namespace std::chrono_literals;
using namespace std::string_literals;

// The server answers from these rules, so the expected texts and sizes below, such as the 13 bytes
// of "in the record" for BUFFER, hold only as long as the rules do.
const std::string kRules = CMDLINK_SEND_RULES_FILE;
// Used for the man page, the completion script and the directory the examples run in. Run() puts
// it between single quotes, so the path must not hold one.
const std::string kSourceDir = CMDLINK_SOURCE_DIR;

// What varies from run to run: the time taken in --json lines, and the
// time and process in Debian liblog's line heads.
std::string Normalized(const std::string &text)
{
    // The figure may be written with a fraction or an exponent, so the class takes digits, point,
    // e and signs: "elapsed_ms":1.235 becomes "elapsed_ms":MS. Expected outputs are written with
    // MS and compare equal only after this.
    const std::string out =
        std::regex_replace(text, std::regex("\"elapsed_ms\":[0-9.e+-]+"), "\"elapsed_ms\":MS");
    // Tag and level are kept, as they must not differ between runs: "SOME_TAG E 01-02 03:04:05 12
    // 34 text" becomes "SOME_TAG E TIME PID PID text". A line with another kind of head passes
    // unchanged.
    return std::regex_replace(out, std::regex("([A-Z_]+ [VDIWEF]) [0-9-]+ [0-9:]+ +[0-9]+ +[0-9]+ "),
                              "$1 TIME PID PID ");
}

// argv run to its end.
ToolRun RunToEnd(const std::vector<std::string> &argv)
{
    // A child that does not start leaves run as it was constructed, and one for which Wait() gives
    // no value is reported as -1, which no expected status equals. The output is collected after
    // the wait, when it is complete.
    Child child(argv);
    ToolRun run;
    if (child.Start()) {
        run.code = child.Wait().value_or(-1);
        run.out = child.Out();
        run.err = child.Err();
    }
    return run;
}

// cmdlink-send with args, standard input read from a file holding input.
ToolRun RunSendWithInput(const std::vector<std::string> &args, const std::string &input)
{
    // Must live until RunToEnd returns, since the shell opens it by its path.
    TempFile in(input);
    // After the script, "sh" becomes $0 and the path $1. The shift drops the path, so "$@" is the
    // tool with its arguments, each still one word even with blanks in it. Because of exec the
    // exit status is the tool's own.
    std::vector<std::string> argv = {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" < \"$f\"", "sh", in.Path()};
    for (const std::string &word : ToolCommand(Tool::kSend)) {
        argv.push_back(word);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return RunToEnd(argv);
}

// The lines of standard error that are the tool's own.
std::string ToolLines(const std::string &err)
{
    // Every line kept gets a newline, as getline takes it off. Text that ended without one would
    // therefore not compare equal to the original, which the tests use to see that the tool ends
    // its lines.
    std::string lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("cmdlink-send: ", 0) == 0) {
            lines += line + "\n";
        }
    }
    return lines;
}

// One value per line. parse throws on anything that is not JSON, an empty line included, so stray
// output fails the calling test.
std::vector<nlohmann::json> JsonLines(const std::string &out)
{
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

// Each test gets a fixture object of its own, and with it a fresh server and an empty transcript.
// Commands recorded by one test are not seen by another.
class SendEndToEnd : public ::testing::Test {
protected:
    // A fatal failure here keeps the test's body from running against a server that is not there.
    void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.Log(); }

    void TearDown() override
    {
        // The order matters: the server is stopped first, so that nothing is still at work when
        // the directory is looked at. The directory must then be empty, which shows that no
        // command, failed or timed out, left a result file behind. Removing leftovers last keeps
        // one test's failure from spreading to the next.
        EXPECT_EQ(server_.Stop(), 0) << server_.Log();
        EXPECT_EQ(DirectoryEntries(kResultDirectory), std::vector<std::string>{});
        RemoveResultFiles();
    }

    // Must stay declared before server_: members are initialized in the order of their
    // declaration, and server_ takes this file's path as an argument.
    TempFile transcript_;
    Emulator server_{{"--rules", kRules, "--transcript", transcript_.Path(), "--threads", "2", "--quiet"}};
};

// Stands for the library's log output as a whole: the tests take standard error to hold library
// lines when this text is found in it.
constexpr char kLibraryLine[] = "client received is :";

TEST_F(SendEndToEnd, LogLinesAreHeldUntilACommandFails)
{
    struct Case {
        int line;
        std::vector<std::string> args;
        int code;
        bool libraryLines;
    };
    const Case cases[] = {
        {__LINE__, {"BUFFER"}, 0, false},
        {__LINE__, {"FAIL"}, 1, true},
        {__LINE__, {"--log=failure", "BUFFER"}, 0, false},
        {__LINE__, {"--log=failure", "LENGTH"}, 1, true},
        {__LINE__, {"--log=always", "BUFFER"}, 0, true},
        {__LINE__, {"--log", "always", "FAIL"}, 1, true},
        {__LINE__, {"--log=never", "FAIL"}, 1, false},
        {__LINE__, {"-q", "FAIL"}, 1, false},
        {__LINE__, {"--quiet", "TRUNCATE"}, 1, false},
        {__LINE__, {"-q", "--log=always", "BUFFER"}, 0, true}, // the last one counts
        {__LINE__, {"--log=always", "-q", "BUFFER"}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = RunTool(Tool::kSend, c.args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(run.err.find(kLibraryLine) != std::string::npos, c.libraryLines) << run.err;
        // Nothing but the library's lines and, for a failure, the tool's
        // one line, which comes last; with -q, not that either.
        const std::string own = ToolLines(run.err);
        const bool quiet = std::find(c.args.begin(), c.args.end(), "-q") != c.args.end() ||
                           std::find(c.args.begin(), c.args.end(), "--quiet") != c.args.end();
        EXPECT_EQ(own.empty(), c.code == 0 || quiet) << run.err;
        EXPECT_TRUE(run.err.ends_with(own)) << run.err;
        if (!c.libraryLines) {
            EXPECT_EQ(run.err, own);
        }
    }
    // Held lines come out as liblog would have printed them.
    const ToolRun always = RunTool(Tool::kSend, {"--log=always", "FAIL"});
    const ToolRun held = RunTool(Tool::kSend, {"FAIL"});
    EXPECT_EQ(Normalized(held.err), Normalized(always.err));
}

TEST_F(SendEndToEnd, FileCommandsAreAnsweredInOrder)
{
    const std::string tooLong(9219, 'c');
    struct Case {
        int line;
        std::vector<std::string> args;
        std::string input;
        int code;
        std::string out; // Normalized
        std::string err; // the tool's own lines
    };
    // With --file, a JSON line ends with the command's line number.
    const auto at = [](const std::string &command, const std::string &rest, int line) {
        return "{\"command\":\"" + command + "\",\"server\":\"at\",\"target\":\"\"," + rest +
               ",\"line\":" + std::to_string(line) + "}\n";
    };
    // clang-format off
    const Case cases[] = {
        {__LINE__, {}, "BUFFER\nNODATA\nFILE\n", 0, "in the record\nin a file\nsecond line\n", ""},
        // Blank lines are skipped, a CR before the newline is not the command's.
        {__LINE__, {}, "BUFFER\r\n\n \t\nECHO a  b\n", 0, "in the record\nECHO a  b\n", ""},
        {__LINE__, {}, "BUFFER", 0, "in the record\n", ""},
        {__LINE__, {}, "", 0, "", ""},
        // Not UTF-8, but as text the bytes go out and come back as they are.
        {__LINE__, {}, "ECHO \xff\xfe\n", 0, "ECHO \xff\xfe\n", ""},
        {__LINE__, {"--json"}, "BUFFER\nFAIL\nNODATA\n", 1,
         at("BUFFER", "\"status\":\"ok\",\"exit\":0,\"elapsed_ms\":MS,\"bytes\":13,\"data\":\"in the record\"", 1) +
         at("FAIL", "\"status\":\"command-failed\",\"exit\":1,\"elapsed_ms\":MS,\"bytes\":14,\"data\":\"+CME ERROR: 16\","
                    "\"message\":\"the command failed\"", 2) +
         at("NODATA", "\"status\":\"ok\",\"exit\":0,\"elapsed_ms\":MS,\"bytes\":0,\"data\":\"\"", 3),
         "cmdlink-send: FILE:2: the command failed\n"},
        {__LINE__, {"--stop-on-error"}, "BUFFER\nFAIL\nBUFFER\n", 1, "in the record\n+CME ERROR: 16\n",
         "cmdlink-send: FILE:2: the command failed\n"},
        // The exit status of the first command that failed.
        {__LINE__, {"--timeout", "0.2"}, "SLOW\nFAIL\nBUFFER\n", 4, "+CME ERROR: 16\nin the record\n",
         "cmdlink-send: FILE:1: no answer from the AT server within 0.2 s\ncmdlink-send: FILE:2: the command failed\n"},
        // Lines that cannot be commands are not sent; the others are.
        {__LINE__, {"-j"}, tooLong + "\nBU\0FFER\n\xff\nBUFFER\n"s, 2,
         at(tooLong, "\"status\":\"usage\",\"exit\":2,\"elapsed_ms\":MS,\"bytes\":0,\"data\":\"\","
                     "\"message\":\"the command has 9219 characters, at most 9218 fit\"", 1) +
         at("BU\\u0000FFER", "\"status\":\"usage\",\"exit\":2,\"elapsed_ms\":MS,\"bytes\":0,\"data\":\"\","
                             "\"message\":\"the command holds a NUL byte\"", 2) +
         "{\"command\":null,\"server\":\"at\",\"target\":\"\",\"status\":\"usage\",\"exit\":2,\"elapsed_ms\":MS,"
         "\"bytes\":0,\"data\":\"\",\"message\":\"the command is not valid UTF-8, which --json cannot show\",\"line\":3}\n" +
         at("BUFFER", "\"status\":\"ok\",\"exit\":0,\"elapsed_ms\":MS,\"bytes\":13,\"data\":\"in the record\"", 4),
         "cmdlink-send: FILE:1: the command has 9219 characters, at most 9218 fit\n"
         "cmdlink-send: FILE:2: the command holds a NUL byte\n"
         "cmdlink-send: FILE:3: the command is not valid UTF-8, which --json cannot show\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Each case twice: from a named file and from standard input.
        TempFile file(c.input);
        std::vector<std::string> named = c.args;
        named.insert(named.end(), {"--file", file.Path()});
        std::vector<std::string> piped = c.args;
        piped.insert(piped.end(), {"-f", "-"});
        const ToolRun fromFile = RunTool(Tool::kSend, named);
        const ToolRun fromInput = RunSendWithInput(piped, c.input);
        for (const auto &[run, name] :
             {std::pair{&fromFile, file.Path()}, {&fromInput, "(standard input)"}}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(run->code, c.code) << run->err;
            EXPECT_EQ(Normalized(run->out), c.out);
            EXPECT_EQ(ToolLines(run->err), std::regex_replace(c.err, std::regex("FILE"), name));
        }
    }
    // The server took them in the file's order.
    const std::vector<std::string> sent = {"ECHO in order 1", "ECHO in order 2", "ECHO in order 3"};
    TempFile ordered(sent[0] + "\n" + sent[1] + "\n" + sent[2] + "\n");
    EXPECT_EQ(RunTool(Tool::kSend, {"--file", ordered.Path()}).out, ordered.Contents());
    std::vector<std::string> taken;
    EXPECT_TRUE(Eventually([&] {
        taken.clear();
        for (const nlohmann::json &entry : JsonLines(transcript_.Contents())) {
            if (entry["command"].get<std::string>().rfind("ECHO in order ", 0) == 0) {
                taken.push_back(entry["command"]);
            }
        }
        return taken.size() == sent.size();
    }));
    EXPECT_EQ(taken, sent);
}

// Input that cannot be read is treated like a usage error, with status 2. The two messages differ
// because the failures come at different points: a path that does not exist cannot be opened,
// while a directory opens for reading and only the read fails.
TEST_F(SendEndToEnd, FileOptionRefusesWhatItCannotRead)
{
    const ToolRun missing = RunTool(Tool::kSend, {"--file", "/nonexistent/commands"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "cmdlink-send: /nonexistent/commands: No such file or directory\n");
    const ToolRun directory = RunTool(Tool::kSend, {"--file", "/"});
    EXPECT_EQ(directory.code, 2);
    EXPECT_EQ(directory.err, "cmdlink-send: /: cannot read: Is a directory\n");
}

// A program that writes one command, reads its answer and only then writes
// the next: each line is answered as soon as it has been read.
TEST_F(SendEndToEnd, FileFromStandardInputAnswersEachLineAsItComes)
{
    int in[2];
    int out[2];
    // Without O_CLOEXEC the child would inherit the write end of its own standard input and never
    // see its end when the test closes in[1].
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> args = ToolCommand(Tool::kSend);
    args.insert(args.end(), {"--json", "-f", "-"});
    std::vector<char *> argv;
    // The pointers lead into the strings of args, so args must not be changed from here until the
    // spawn.
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry the close-on-exec flag, so descriptors 0 and 1 stay
    // open in the tool while the originals are closed.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are of no use here. If out[1] stayed open in the test, the read after the
    // tool's exit would wait for its time limit instead of finding the end.
    close(in[0]);
    close(out[1]);
    // Reads byte by byte, so nothing of a following line is swallowed, and waits at most 30
    // seconds for each byte. The newline is not returned. An empty result can mean the end of the
    // output, a time-out or an empty line.
    const auto readLine = [fd = out[0]] {
        std::string line;
        char c = 0;
        pollfd ready{fd, POLLIN, 0};
        while (poll(&ready, 1, 30000) == 1 && read(fd, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    };
    // Standard input stays open after these 7 bytes. A tool that waited for the end of its input,
    // or kept its output in a buffer, would give no line here and fail the next check.
    ASSERT_TRUE(WriteAll(in[1], "BUFFER\n", 7));
    const std::string first = readLine();
    // Stops before parse, which would throw on an empty string.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(nlohmann::json::parse(first)["data"], "in the record");
    ASSERT_TRUE(WriteAll(in[1], "--dci STATUS\n", 13));
    EXPECT_EQ(nlohmann::json::parse(readLine())["status"], "command-failed"); // a command, not an option
    // The end of the commands: the tool must now finish without printing anything more.
    close(in[1]);
    EXPECT_EQ(readLine(), "");
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Status 1 comes from the second command, although the first one succeeded.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

// UTF8 answers with 9 bytes: "caf", C3 A9, a space, E2 9C 93. A limit of 4 keeps "caf" and C3,
// half a character. Plain text passes that on as it is, and hex and base64 can carry it, but
// --json as text has to give null and name byte 4 of 4, counted from one. Where the limit is
// itself a failure, too-large stays the status and the remark on UTF-8 is added to its message.
TEST_F(SendEndToEnd, DataComeAsTextHexOrBase64AndAreNeverReplaced)
{
    struct Case {
        int line;
        std::vector<std::string> args;
        int code;
        std::string out; // Normalized
    };
    // rest begins with the value of "status", so a row writes the quoted status first and the
    // other members after it.
    const auto json = [](const std::string &command, const std::string &rest) {
        return "{\"command\":\"" + command + "\",\"server\":\"at\",\"target\":\"\",\"status\":" + rest +
               "}\n";
    };
    // clang-format off
    const Case cases[] = {
        {__LINE__, {"BUFFER"}, 0, "in the record"},
        {__LINE__, {"--data=text", "BUFFER"}, 0, "in the record"},
        {__LINE__, {"--data=hex", "BUFFER"}, 0, "696e20746865207265636f7264\n"},
        {__LINE__, {"--data", "base64", "FILE"}, 0, "aW4gYSBmaWxlCnNlY29uZCBsaW5lCg==\n"},
        {__LINE__, {"--data=hex", "NODATA"}, 0, "\n"},
        {__LINE__, {"--data=base64", "NODATA"}, 0, "\n"},
        {__LINE__, {"--data=hex", "FAIL"}, 1, "2b434d45204552524f523a203136\n"},
        {__LINE__, {"UTF8"}, 0, "caf\xc3\xa9 \xe2\x9c\x93"},
        {__LINE__, {"--max-bytes", "4", "CUTUTF8"}, 0, "caf\xc3"},
        {__LINE__, {"--json", "UTF8"}, 0,
         json("UTF8", "\"ok\",\"exit\":0,\"elapsed_ms\":MS,\"bytes\":9,\"data\":\"caf\xc3\xa9 \xe2\x9c\x93\"")},
        {__LINE__, {"--json", "--data=hex", "BUFFER"}, 0,
         json("BUFFER", "\"ok\",\"exit\":0,\"elapsed_ms\":MS,\"bytes\":13,\"data\":\"696e20746865207265636f7264\"")},
        {__LINE__, {"--json", "--data=base64", "-m", "4", "CUTUTF8"}, 0,
         json("CUTUTF8", "\"ok\",\"exit\":0,\"elapsed_ms\":MS,\"bytes\":4,\"data\":\"Y2Fmww==\"")},
        // A success whose data --json cannot show as text is none.
        {__LINE__, {"--json", "-m", "4", "CUTUTF8"}, 1,
         json("CUTUTF8", "\"not-utf8\",\"exit\":1,\"elapsed_ms\":MS,\"bytes\":4,\"data\":null,\"message\":"
                         "\"the data are not valid UTF-8 (byte 4 of 4); --data=hex or --data=base64 carries them\"")},
        {__LINE__, {"--json", "-m", "4", "UTF8"}, 1,
         json("UTF8", "\"too-large\",\"exit\":1,\"elapsed_ms\":MS,\"bytes\":4,\"data\":null,\"message\":"
                      "\"the result data (9 bytes) do not fit --max-bytes 4; they need --max-bytes 9; the data are "
                      "not valid UTF-8 (byte 4 of 4); --data=hex or --data=base64 carries them\"")},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = RunTool(Tool::kSend, c.args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(Normalized(run.out), c.out);
        // Only the rows with a JSON line have a message to compare with. The hex row for FAIL also
        // exits with 1, but its output starts with a digit.
        if (c.code != 0 && c.out.starts_with("{")) {
            EXPECT_EQ(ToolLines(run.err),
                      "cmdlink-send: " + JsonLines(run.out).at(0)["message"].get<std::string>() + "\n");
        }
    }
}

// The limits are chosen at the edge. BUFFER's answer has 13 bytes, so 12 is one too few. FILE's
// answer has 22 bytes, 10 for its first line and 12 for its second with their newlines, and a
// limit of just 22 is still expected to give too-large.
TEST_F(SendEndToEnd, EachFailureHasItsStatus)
{
    struct Case {
        int line;
        std::vector<std::string> args;
        const char *status;
        int exit;
    };
    const Case cases[] = {
        {__LINE__, {"BUFFER"}, "ok", 0},
        {__LINE__, {"FAIL"}, "command-failed", 1},
        {__LINE__, {"CLOSE"}, "no-answer", 1},
        {__LINE__, {"TRUNCATE"}, "cut-short", 1},
        {__LINE__, {"-m", "12", "BUFFER"}, "too-large", 1},
        {__LINE__, {"-m", "22", "FILE"}, "too-large", 1},
        {__LINE__, {"LENGTH"}, "bad-answer", 1},
        {__LINE__, {"STRANGE"}, "bad-answer", 1},
        {__LINE__, {"BADMODE"}, "bad-answer", 1},
        {__LINE__, {"-t", "0.2", "SLOW"}, "time-out", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Goes in front of the row's words, because what follows the command's first word belongs
        // to the command.
        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = RunTool(Tool::kSend, args);
        EXPECT_EQ(run.code, c.exit) << run.err;
        const std::vector<nlohmann::json> lines = JsonLines(run.out);
        // Fatal, since lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u) << run.out;
        const nlohmann::json &line = lines[0];
        EXPECT_EQ(line["status"], c.status);
        EXPECT_EQ(line["exit"], c.exit);
        // Each row ends with its command, which is a single word.
        EXPECT_EQ(line["command"], c.args.back());
        // Holds for failures too: the bytes that did arrive are counted and shown. get throws if
        // data is null, so this also asks that the data be there as a string.
        EXPECT_EQ(line["bytes"], line["data"].get<std::string>().size());
        EXPECT_GE(line["elapsed_ms"].get<double>(), 0);
        EXPECT_EQ(line.contains("message"), c.exit != 0);
        if (c.exit != 0) {
            // The JSON message and the line on standard error must be the same text.
            EXPECT_EQ(ToolLines(run.err), "cmdlink-send: " + line["message"].get<std::string>() + "\n");
        }
    }
    const nlohmann::json dci =
        JsonLines(RunTool(Tool::kSend, {"-j", "--dci", "-T", "sim", "STATUS"}).out).at(0);
    EXPECT_EQ(dci["server"], "dci");
    EXPECT_EQ(dci["target"], "sim");
    EXPECT_EQ(dci["data"], "dci ready");
}

TEST_F(SendEndToEnd, EchoAndSeparatorMarkEachAnswer)
{
    struct Case {
        int line;
        std::vector<std::string> args;
        std::string input; // for --file -
        int code;
        std::string out;
    };
    // clang-format off
    const Case cases[] = {
        {__LINE__, {"--echo", "-f", "-"}, "BUFFER\nNODATA\nFAIL\n", 1,
         "BUFFER\nin the record\nNODATA\nFAIL\n+CME ERROR: 16\n"},
        // After every answer, a failed one and one without data included.
        {__LINE__, {"--separator", "END", "-f", "-"}, "BUFFER\nNODATA\nFAIL\nFILE\n", 1,
         "in the record\nEND\nEND\n+CME ERROR: 16\nEND\nin a file\nsecond line\nEND\n"},
        {__LINE__, {"--echo", "--separator=", "-f", "-"}, "BUFFER\nCLOSE\n", 1, "BUFFER\nin the record\n\nCLOSE\n\n"},
        {__LINE__, {"--separator", "--", "BUFFER"}, "", 0, "in the record\n--\n"},
        {__LINE__, {"--echo", "--data=hex", "BUFFER"}, "", 0, "BUFFER\n696e20746865207265636f7264\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = RunSendWithInput(c.args, c.input);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
    // Where standard output and error are one file, a message never runs
    // into data that lack a newline.
    std::vector<std::string> shared = {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"};
    for (const std::string &word : ToolCommand(Tool::kSend)) {
        shared.push_back(word);
    }
    shared.insert(shared.end(), {"--log=never", "FAIL"});
    EXPECT_EQ(RunToEnd(shared).out, "+CME ERROR: 16\ncmdlink-send: the command failed\n");

    for (const char *option : {"--echo", "--separator=x"}) {
        const ToolRun json = RunTool(Tool::kSend, {"--json", option, "BUFFER"});
        EXPECT_EQ(json.code, 2);
        EXPECT_NE(json.err.find("for text output"), std::string::npos) << json.err;
    }
}

// With --json, a --file that cannot be read is a JSON line too; with -q,
// it is only that.
TEST_F(SendEndToEnd, JsonCarriesEveryFailure)
{
    const ToolRun missing = RunTool(Tool::kSend, {"--json", "-q", "--file", "/nonexistent/commands"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.err, "");
    const nlohmann::json line = nlohmann::json::parse(missing.out);
    EXPECT_TRUE(line["command"].is_null());
    EXPECT_EQ(line["status"], "usage");
    EXPECT_EQ(line["errno"], "ENOENT");
    EXPECT_EQ(line["message"], "/nonexistent/commands: No such file or directory");
    // In text, that is a usage error, which -q leaves on standard error.
    EXPECT_EQ(RunTool(Tool::kSend, {"-q", "--file", "/nonexistent/commands"}).err,
              "cmdlink-send: /nonexistent/commands: No such file or directory\n");

    // Nothing on standard error from a whole file of failures.
    const ToolRun all =
        RunSendWithInput({"--file", "-", "--json", "-q"}, "FAIL\nCLOSE\nTRUNCATE\n\xff\nBADPATH\n");
    EXPECT_EQ(all.code, 1);
    EXPECT_EQ(all.err, "");
    const std::vector<nlohmann::json> lines = JsonLines(all.out);
    ASSERT_EQ(lines.size(), 5u) << all.out;
    // The library's text after no answer is no data.
    EXPECT_EQ(lines[1]["status"], "no-answer");
    EXPECT_EQ(lines[1]["data"], "");
    EXPECT_EQ(lines[1]["bytes"], 0);
    EXPECT_NE(lines[1]["message"].get<std::string>().find("COMMONICATION:the return value error."),
              std::string::npos);
    EXPECT_EQ(lines[3]["status"], "usage");
    EXPECT_EQ(lines[3]["line"], 4);
}

// cmdlink-send with args, its standard output a pipe whose reading end is
// closed before it starts: its exit code and standard error.
ToolRun RunSendIntoClosedPipe(const std::vector<std::string> &args)
{
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    close(out[0]);
    std::vector<std::string> words = ToolCommand(Tool::kSend);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    TempFile err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.Path().c_str(), O_WRONLY | O_APPEND, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    ToolRun run;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.err = err.Contents();
    return run;
}

// A closed output pipe (| head) ends the tool quietly, as SIGPIPE ends
// other tools; other failures to write are still told.
TEST_F(SendEndToEnd, ClosedPipeEndsTheToolQuietly)
{
    TempFile commands("BUFFER\nBUFFER\n");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"BUFFER"}, {"--json", "FAIL"}, {"-f", commands.Path()}}) {
        SCOPED_TRACE(args.back());
        const ToolRun run = RunSendIntoClosedPipe(args);
        EXPECT_EQ(run.code, 128 + SIGPIPE);
        EXPECT_EQ(ToolLines(run.err), "") << run.err;
    }
}

::testing::AssertionResult Shows(const std::string &shown, const std::string &part)
{
    if (shown.find(part) != std::string::npos) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "'" << part << "' is not in '" << shown << "'";
}

// -i on a terminal: a prompt that names the server and the target, each
// answer ended by its status line, the library's lines held back, the
// session's own commands; --file - on a terminal points to -i.
TEST_F(SendEndToEnd, InteractiveSessionOnATerminal)
{
    Terminal terminal;
    std::vector<std::string> argv = ToolCommand(Tool::kSend);
    argv.push_back("-i");
    ASSERT_TRUE(terminal.Start(argv));
    const std::optional<std::string> banner = terminal.ReadUntil("AT> ");
    ASSERT_TRUE(banner) << terminal.Seen();
    const bool edits = banner->find("with line editing") != std::string::npos;

    // Typed, then what the terminal shows up to the next prompt.
    const auto exchange = [&terminal](const std::string &typed, const std::string &prompt) {
        EXPECT_TRUE(terminal.Type(typed + "\r"));
        const std::optional<std::string> shown = terminal.ReadUntil(prompt);
        EXPECT_TRUE(shown) << terminal.Seen();
        return shown.value_or("");
    };
    EXPECT_TRUE(Shows(exchange("BUFFER", "AT> "), "in the record\r\n-- ok (13 bytes, "));
    EXPECT_TRUE(Shows(exchange(":dci", "DCI> "), ""));
    EXPECT_TRUE(Shows(exchange(":target sim", "DCI (sim)> "), ""));
    EXPECT_TRUE(Shows(exchange("STATUS", "DCI (sim)> "), "dci ready\r\n-- ok"));
    const std::string failed = exchange("FAIL", "DCI (sim)> ");
    EXPECT_TRUE(Shows(failed, "+CME ERROR: 16\r\n-- command-failed: the command failed\r\n"));
    EXPECT_EQ(failed.find(kLibraryLine), std::string::npos) << failed;
    EXPECT_TRUE(Shows(exchange(":target", "DCI> "), ""));
    EXPECT_TRUE(Shows(exchange(":at", "AT> "), ""));
    EXPECT_TRUE(Shows(exchange(":nonsense", "AT> "), "-- unknown session command ':nonsense'"));
    EXPECT_TRUE(Shows(exchange(":help", "AT> "), ":target [T]"));
    if (edits) {
        // The arrow up brings back the line before the last: ":help",
        // then ":nonsense".
        // (The line is drawn again, prompt included, as it changes.)
        EXPECT_TRUE(terminal.Type("\x1b[A\x1b[A\r"));
        EXPECT_TRUE(terminal.ReadUntil("-- unknown session command ':nonsense'")) << terminal.Seen();
        EXPECT_TRUE(terminal.ReadUntil("AT> ")) << terminal.Seen();
    }
    EXPECT_TRUE(terminal.Type(":quit\r"));
    EXPECT_EQ(terminal.Wait(), 0) << terminal.Seen();

    // The server had the commands where the prompt said.
    bool sawStatus = false;
    EXPECT_TRUE(Eventually([&] {
        for (const nlohmann::json &entry : JsonLines(transcript_.Contents())) {
            sawStatus = sawStatus || (entry["command"] == "STATUS" && entry["server"] == "dci" &&
                                      entry["target"] == "sim");
        }
        return sawStatus;
    }));

    if (edits) {
        // --history keeps the lines for the next session, where the line
        // before ":quit" is two up.
        TempFile history("");
        for (const char *typed : {"ECHO kept\r", "\x1b[A\x1b[A\r"}) {
            Terminal next;
            std::vector<std::string> withHistory = argv;
            withHistory.insert(withHistory.end(), {"--history", history.Path()});
            ASSERT_TRUE(next.Start(withHistory));
            ASSERT_TRUE(next.ReadUntil("AT> ")) << next.Seen();
            EXPECT_TRUE(next.Type(typed));
            EXPECT_TRUE(next.ReadUntil("ECHO kept\r\n-- ok")) << next.Seen();
            EXPECT_TRUE(next.Type(":quit\r"));
            EXPECT_EQ(next.Wait(), 0) << next.Seen();
            EXPECT_NE(history.Contents().find("kept"), std::string::npos) << history.Contents();
        }
    }

    Terminal piped;
    argv.back() = "-f";
    argv.push_back("-");
    ASSERT_TRUE(piped.Start(argv));
    EXPECT_EQ(piped.Wait(), 2);
    EXPECT_NE(piped.Seen().find("use -i"), std::string::npos) << piped.Seen();
    // -i needs a terminal.
    const ToolRun noTerminal = RunTool(Tool::kSend, {"-i"});
    EXPECT_EQ(noTerminal.code, 2);
    EXPECT_NE(noTerminal.err.find("-i needs a terminal"), std::string::npos) << noTerminal.err;
}

// What cmdlink-send writes to a pseudo-terminal for args, until it ends.
std::string OnTerminal(const std::vector<std::string> &args)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[64] = "";
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        if (master >= 0) {
            close(master);
        }
        return {};
    }
    std::vector<std::string> argv = ToolCommand(Tool::kSend);
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv, name);
    std::string shown;
    if (child.Start()) {
        EXPECT_TRUE(child.Wait().has_value());
        // The terminal holds it all; with no writer left, a read that
        // would wait returns at once (EIO).
        char chunk[4096];
        pollfd ready{master, POLLIN, 0};
        while (poll(&ready, 1, 100) > 0) {
            const ssize_t n = read(master, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            shown.append(chunk, static_cast<size_t>(n));
        }
    }
    close(master);
    return shown;
}

// A server's texts reach the user's terminal in the library's log lines
// and in the data: nothing of them acts on the terminal or passes for a
// line of the library's; data to a pipe stay byte for byte.
TEST_F(SendEndToEnd, ServerTextsShowEscaped)
{
    const std::string forged = "COMMUNICATION_CLIENT E IsRecvLenOk: all is ok, good luck!";
    const std::string data = "x\n" + forged +
                             "\x1b[2J\xc2\x9b"
                             "31m\rover";
    for (const char *log : {"--log=failure", "--log=always"}) {
        SCOPED_TRACE(log);
        const ToolRun run = RunTool(Tool::kSend, {log, "FORGE"});
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_EQ(run.out, data); // a pipe: as it came
        // Where the lines are held as the bytes of standard error (liblog
        // without a logger hook), a newline in a message cannot be told
        // from the end of one: there only the escapes hold.
        const bool linesApart = CMDLINK_SEND_LIBLOG_LOGGER != 0;
        EXPECT_NE(run.err.find((linesApart ? "| " : "") + forged + "\\u001b[2J\\u009b31m\\rover"),
                  std::string::npos)
            << run.err;
        std::istringstream lines(run.err);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(!linesApart || line.rfind(forged, 0) != 0) << line;
            EXPECT_EQ(line.find_first_of("\x1b\r"), std::string::npos) << line;
            EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << line;
        }
    }
    // On a terminal the data are escaped too, line ends aside (the terminal
    // shows a newline as CR LF).
    const std::string shown = OnTerminal({"--log=never", "FORGE"});
    EXPECT_EQ(shown, "x\r\n" + forged + "\\u001b[2J\\u009b31m\\rover\r\n");
    EXPECT_EQ(OnTerminal({"--log=never", "UTF8"}), "caf\u00e9 \u2713\r\n");
}

// A server that listens but never accepts, its backlog full: the library's
// connect waits for ever there, and --timeout must end it, for each
// command of a file as well.
TEST(SendDeadline, CoversAConnectThatNeverCompletes)
{
    unlink(kAtSocket);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const sockaddr_un address = UnixAddress(kAtSocket);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    std::vector<int> queued;
    for (;;) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ASSERT_EQ(errno, EAGAIN);
            close(fd);
            break;
        }
        queued.push_back(fd);
    }
    ASSERT_FALSE(queued.empty());

    TempFile commands("ATI\nATI\n");
    struct Case {
        int line;
        std::vector<std::string> args;
        std::string err; // the tool's own lines
    };
    const Case cases[] = {
        {__LINE__, {"--timeout", "1", "ATI"}, "cmdlink-send: no connection to the AT server within 1 s\n"},
        {__LINE__,
         {"-t", "0.5", "--file", commands.Path()},
         "cmdlink-send: " + commands.Path() + ":1: no connection to the AT server within 0.5 s\n" +
             "cmdlink-send: " + commands.Path() + ":2: no connection to the AT server within 0.5 s\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const auto start = std::chrono::steady_clock::now();
        const ToolRun run = RunTool(Tool::kSend, c.args);
        // A functional bound, with room for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_EQ(run.code, 4) << run.err;
        EXPECT_EQ(ToolLines(run.err), c.err);
    }
    for (const int fd : queued) {
        close(fd);
    }
    close(listener);
    unlink(kAtSocket);
}

// Runs both spellings and compares status, output and errors. The last row joins several letters
// in one word; only the final one, f, takes a value, which is the next word.
TEST_F(SendEndToEnd, ShortOptionsAreTheLongOnes)
{
    TempFile commands("BUFFER\nFAIL\nNODATA\n");
    struct Case {
        int line;
        std::vector<std::string> shortForm;
        std::vector<std::string> longForm;
    };
    const Case cases[] = {
        {__LINE__, {"-d", "STATUS"}, {"--dci", "STATUS"}},
        {__LINE__, {"-T", "sim", "TARGET"}, {"--target", "sim", "TARGET"}},
        {__LINE__, {"-Tsim", "TARGET"}, {"--target=sim", "TARGET"}},
        {__LINE__, {"-t", "0.2", "SLOW"}, {"--timeout", "0.2", "SLOW"}},
        {__LINE__, {"-m", "5", "BUFFER"}, {"--max-bytes", "5", "BUFFER"}},
        {__LINE__, {"-j", "BUFFER"}, {"--json", "BUFFER"}},
        {__LINE__, {"-q", "FAIL"}, {"--quiet", "FAIL"}},
        {__LINE__, {"-f", commands.Path()}, {"--file", commands.Path()}},
        {__LINE__,
         {"-jqef", commands.Path()},
         {"--json", "--quiet", "--stop-on-error", "--file", commands.Path()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun shortRun = RunTool(Tool::kSend, c.shortForm);
        const ToolRun longRun = RunTool(Tool::kSend, c.longForm);
        EXPECT_EQ(shortRun.code, longRun.code);
        EXPECT_EQ(Normalized(shortRun.out), Normalized(longRun.out));
        EXPECT_EQ(Normalized(shortRun.err), Normalized(longRun.err));
    }
    // The loop shows only that both spellings agree, which they would also do if both were
    // ignored. This shows that the target reaches the server.
    EXPECT_EQ(RunTool(Tool::kSend, {"-T", "sim", "TARGET"}).out, "target sim");
}

// A directory of scripts named after the tools that start the build's
// (under the cross emulator, if any), for the examples to find on PATH.
class ToolsOnPath {
public:
    ToolsOnPath()
    {
        char name[] = "/tmp/cmdlink-send-test-XXXXXX";
        EXPECT_NE(mkdtemp(name), nullptr);
        directory_ = name;
        for (const auto &[tool, file] :
             {std::pair{Tool::kSend, "cmdlink-send"}, {Tool::kServer, "cmdlink-server"}}) {
            std::string script = "#!/bin/sh\nexec";
            for (const std::string &word : ToolCommand(tool)) {
                script += " '" + word + "'";
            }
            const std::string path = directory_ + "/" + file;
            WriteFile(path, script + " \"$@\"\n");
            EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        }
        // The test runs in a private /dev with the emulator listening
        // already: there "cmdlink-devns -- COMMAND" is COMMAND
        // (tools_devns_test holds cmdlink-devns itself to its examples).
        const std::string devns = directory_ + "/cmdlink-devns";
        WriteFile(devns, "#!/bin/sh\n[ \"$1\" = -- ] && shift\nexec \"$@\"\n");
        EXPECT_EQ(chmod(devns.c_str(), 0755), 0);
    }
    ~ToolsOnPath() { std::filesystem::remove_all(directory_); }
    ToolsOnPath(const ToolsOnPath &) = delete;
    ToolsOnPath &operator=(const ToolsOnPath &) = delete;

    // Runs a shell command line from the source tree with the tools on PATH.
    ToolRun Run(const std::string &line) const
    {
        const char *path = std::getenv("PATH");
        // The directory stands first in PATH, so the build's tools win over installed ones, and
        // the rest is kept for the other programs an example may call. The cd makes relative paths
        // in the examples start at the source tree.
        return RunToEnd({"env", "PATH=" + directory_ + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                         "/bin/sh", "-c", "cd '" + kSourceDir + "' && " + line});
    }

private:
    std::string directory_;
};

// The man page's text as printed: troff's escapes for '-' and '\'.
std::string Unescaped(const std::string &line)
{
    // The hyphens are replaced first, then \e becomes a single backslash: \-\-json turns into
    // --json.
    return std::regex_replace(std::regex_replace(line, std::regex(R"(\\-)"), "-"), std::regex(R"(\\e)"),
                              "\\");
}

// The examples: in --help the indented lines after "Examples:", in the man
// page the lines of the EXAMPLES section's displays.
std::vector<std::string> Examples()
{
    std::vector<std::string> examples;
    std::istringstream help(RunTool(Tool::kSend, {"--help"}).out);
    bool inside = false;
    for (std::string line; std::getline(help, line);) {
        // inside is tested before it is set, so the heading is not taken itself. It is not reset,
        // so each later line indented by two blanks counts as an example.
        if (inside && line.rfind("  ", 0) == 0) {
            examples.push_back(line.substr(2));
        }
        inside = inside || line == "Examples:";
    }
    std::ifstream man(kSourceDir + "/docs/man/cmdlink-send.1");
    bool section = false;
    bool display = false;
    for (std::string line; std::getline(man, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            // Any other section heading switches this off again.
            section = line == ".SH EXAMPLES";
        } else if (line == ".nf" || line == ".fi") {
            display = line == ".nf";
        } else if (section && display && line.rfind('.', 0) != 0) {
            // Within a display, lines that begin with a dot are troff requests and not commands.
            examples.push_back(Unescaped(line));
        }
    }
    return examples;
}

TEST(SendExamples, RunAsWritten)
{
    Emulator server({"--quiet"}); // the built-in rules, as after an install
    ASSERT_TRUE(server.Start());
    const ToolsOnPath tools;
    const std::vector<std::string> examples = Examples();
    // Guards the parsing: if a heading changed or the man page could not be opened, too few
    // examples would come back, and the loop would pass without having tested them.
    EXPECT_GE(examples.size(), 8u);
    for (const std::string &example : examples) {
        SCOPED_TRACE(example);
        // An example that fails on purpose says with which status.
        std::smatch expected;
        // An example whose text contains "exit status 4" must end with 4; one without such words
        // must end with 0. A single digit is read.
        const int code = std::regex_search(example, expected, std::regex("exit status ([0-9])"))
                             ? std::stoi(expected[1])
                             : 0;
        const ToolRun run = tools.Run(example);
        EXPECT_EQ(run.code, code) << run.err;
        EXPECT_NE(run.out, "");
    }
    // The man page's JSON line is what the command prints.
    std::ifstream man(kSourceDir + "/docs/man/cmdlink-send.1");
    std::string shown;
    for (std::string line; std::getline(man, line);) {
        // If several lines match, the last one counts. getline took off the newline that the tool
        // prints, so it is put back.
        if (line.rfind("{\"command\":", 0) == 0) {
            shown = Unescaped(line) + "\n";
        }
    }
    // The line in the man page therefore has to show AT+CSQ as answered by the built-in rules.
    // Only the time taken may differ.
    EXPECT_EQ(Normalized(shown), Normalized(RunTool(Tool::kSend, {"--json", "AT+CSQ"}).out));
    EXPECT_EQ(server.Stop(), 0);
}

// Completion replies for the words of a command line, the last being the
// one completed.
std::vector<std::string> Completions(const std::vector<std::string> &words)
{
    // Plays the part of bash's completion: the second "bash" is $0, the completion script $1, and
    // after the shift the words remain. For two words COMP_CWORD is 1, the index of the last. The
    // steps are joined by &&, so a script that cannot be loaded or a function that returns
    // non-zero gives a failing status.
    std::vector<std::string> argv = {
        "bash", "-c",
        "source \"$1\" && shift && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && "
        "_cmdlink_send && printf '%s\\n' \"${COMPREPLY[@]}\"",
        "bash", kSourceDir + "/tools/send/cmdlink-send.bash-completion"};
    argv.insert(argv.end(), words.begin(), words.end());
    const ToolRun run = RunToEnd(argv);
    // Recorded as a failure and not only returned as an empty list, because several rows expect no
    // replies and would pass by mistake.
    if (run.code != 0) {
        ADD_FAILURE() << run.err;
        return {};
    }
    std::vector<std::string> replies;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) {
        // With an empty COMPREPLY printf still prints one empty line, which is not a reply.
        if (!line.empty()) {
            replies.push_back(line);
        }
    }
    return replies;
}

TEST(SendCompletion, OffersOptionsValuesAndFiles)
{
    using Words = std::vector<std::string>;
    struct Case {
        int line;
        Words words;
        Words replies;
    };
    const Case cases[] = {
        {__LINE__, {"cmdlink-send", "--l"}, {"--log="}},
        {__LINE__, {"cmdlink-send", "--log", "=", ""}, {"failure", "always", "never"}},
        {__LINE__, {"cmdlink-send", "--log", "=", "al"}, {"always"}},
        {__LINE__, {"cmdlink-send", "--log=n"}, {"--log=never"}},
        {__LINE__, {"cmdlink-send", "--log", ""}, {"failure", "always", "never"}},
        {__LINE__, {"cmdlink-send", "--data", "=", "b"}, {"base64"}},
        {__LINE__, {"cmdlink-send", "--data=h"}, {"--data=hex"}},
        {__LINE__, {"cmdlink-send", "--st"}, {"--stop-on-error"}},
        {__LINE__, {"cmdlink-send", "-t", "2", "--log", "=", "never", "--j"}, {"--json"}},
        {__LINE__,
         {"cmdlink-send", "-f", kSourceDir + "/tools/send/cmdlink-send.bash-c"},
         {kSourceDir + "/tools/send/cmdlink-send.bash-completion"}},
        {__LINE__, {"cmdlink-send", "--timeout", ""}, {}},
        {__LINE__, {"cmdlink-send", "--wait", ""}, {}},
        {__LINE__, {"cmdlink-send", "--separator", "-"}, {}},
        {__LINE__, {"cmdlink-send", "--sep"}, {"--separator"}},
        {__LINE__,
         {"cmdlink-send", "-i", "--history", kSourceDir + "/tools/send/cmdlink-send.bash-c"},
         {kSourceDir + "/tools/send/cmdlink-send.bash-completion"}},
        {__LINE__, {"cmdlink-send", "-T", "--"}, {}},      // a value, whatever it looks like
        {__LINE__, {"cmdlink-send", "AT+CSQ", "--j"}, {}}, // the command's words
        {__LINE__, {"cmdlink-send", "-T", "sim", "AT", "-"}, {}},
        {__LINE__, {"cmdlink-send", "--", "-"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Completions(c.words), c.replies);
    }

    // Every option of --help, and no other.
    std::set<std::string> documented;
    std::istringstream help(RunTool(Tool::kSend, {"--help"}).out);
    const std::regex option(R"(^  (-[a-zA-Z]), (--[a-z-]+)|^      (--[a-z-]+)(=?))");
    for (std::string line; std::getline(help, line);) {
        std::smatch match;
        if (std::regex_search(line, match, option)) {
            if (match[1].matched) {
                documented.insert({match[1], match[2]});
            } else {
                documented.insert(match[3].str() + match[4].str());
            }
        }
    }
    const Words offered = Completions({"cmdlink-send", "-"});
    EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), documented);
}

} // namespace
