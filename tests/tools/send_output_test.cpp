// What cmdlink-send prints, without a server: the UTF-8 check, the data's
// encodings, the output of one command, what it tells of a failure, and
// the hold on standard error that builds without liblog's logger use for
// the library's log lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "failure.h"
#include "log_hold.h"
#include "output.h"
#include "support/temp_files.h"

namespace {

using namespace cmdlink::tools::send;
using namespace std::string_literals;

TEST(SendOutput, Utf8CheckFindsTheFirstIllFormedSequence)
{
    struct Case {
        std::string text;
        std::optional<size_t> bad;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"AT+CSQ\r\n", std::nullopt},
        {"a\0b"s, std::nullopt},
        {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80", std::nullopt},
        {"\xf4\x8f\xbf\xbf", std::nullopt}, // U+10FFFF
        {"\xed\x9f\xbf", std::nullopt},     // U+D7FF
        {"caf\xc3", 3},                     // cut inside a sequence
        {"ok\xe2\x9c", 2},
        {"a\x80", 1},    // a continuation byte alone
        {"\xc3\x28", 0}, // a lead without its continuation
        {"\xc0\xaf", 0}, // overlong forms
        {"\xc1\xbf", 0},
        {"\xe0\x80\xaf", 0},
        {"\xf0\x8f\xbf\xbf", 0},
        {"\xed\xa0\x80", 0},     // a surrogate
        {"\xf4\x90\x80\x80", 0}, // above U+10FFFF
        {"\xf5\x80\x80\x80", 0},
        {"\xff", 0},
        {"ab\xfe", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(FirstInvalidUtf8(c.text), c.bad);
    }
}

TEST(SendOutput, HexAndBase64)
{
    EXPECT_EQ(Hex(""), "");
    EXPECT_EQ(Hex("\x00\x0f\xf0\xff OK"s), "000ff0ff204f4b");
    // RFC 4648's test vectors, and all bits set.
    const std::pair<const char *, const char *> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xff\xfe", "///+"},
    };
    for (const auto &[bytes, text] : vectors) {
        EXPECT_EQ(Base64(bytes), text) << bytes;
    }
    EXPECT_EQ(Base64("\0\0"s), "AAA=");
}

TEST(SendOutput, PlainOutput)
{
    EXPECT_EQ(PlainOutput("OK", DataForm::kText, false), "OK");
    EXPECT_EQ(PlainOutput("OK", DataForm::kText, true), "OK\n");
    EXPECT_EQ(PlainOutput("OK\n", DataForm::kText, true), "OK\n");
    EXPECT_EQ(PlainOutput("OK\r\n", DataForm::kText, true), "OK\r\n");
    EXPECT_EQ(PlainOutput("", DataForm::kText, true), "");
    EXPECT_EQ(PlainOutput("\xff", DataForm::kText, false), "\xff");
    EXPECT_EQ(PlainOutput("", DataForm::kHex, false), "\n");
    EXPECT_EQ(PlainOutput("OK\n", DataForm::kHex, false), "4f4b0a\n");
    EXPECT_EQ(PlainOutput("OK", DataForm::kBase64, true), "T0s=\n");
}

TEST(SendOutput, JsonLineNeverReplacesBytes)
{
    Result ok{"AT", false, "sim", {Status::kOk, "", "OK\r\n", 1.23456}};
    EXPECT_EQ(JsonLine(ok, DataForm::kText),
              "{\"command\":\"AT\",\"server\":\"at\",\"target\":\"sim\",\"status\":\"ok\","
              "\"exit\":0,\"elapsed_ms\":1.235,\"bytes\":4,\"data\":\"OK\\r\\n\"}\n");

    Result binary{"ATI", true, "", {Status::kOk, "", "\xff\x01", 0}};
    Result asHex = binary;
    EXPECT_EQ(JsonLine(asHex, DataForm::kHex),
              "{\"command\":\"ATI\",\"server\":\"dci\",\"target\":\"\",\"status\":\"ok\","
              "\"exit\":0,\"elapsed_ms\":0.0,\"bytes\":2,\"data\":\"ff01\"}\n");
    EXPECT_EQ(asHex.outcome.status, Status::kOk);
    Result asText = binary;
    EXPECT_EQ(
        JsonLine(asText, DataForm::kText),
        "{\"command\":\"ATI\",\"server\":\"dci\",\"target\":\"\",\"status\":\"not-utf8\",\"exit\":1,"
        "\"elapsed_ms\":0.0,\"bytes\":2,\"data\":null,\"message\":\"the data are not valid UTF-8 (byte 1 of "
        "2); --data=hex or --data=base64 carries them\"}\n");
    EXPECT_EQ(asText.outcome.status, Status::kNotUtf8);

    // A failure keeps its status; the message says why the data are missing.
    Result failed{"AT+CPIN=0000", false, "", {Status::kCommandFailed, "the command failed", "ok\xc3", 0}};
    JsonLine(failed, DataForm::kText);
    EXPECT_EQ(failed.outcome.status, Status::kCommandFailed);
    EXPECT_EQ(failed.outcome.message, "the command failed; the data are not valid UTF-8 (byte 3 of 3); "
                                      "--data=hex or --data=base64 carries them");

    // A line of --file that is not UTF-8 was never sent: null, not replaced.
    Result line{"\xc3(", false, "", {Status::kUsage, "not UTF-8", "", 0}};
    EXPECT_EQ(JsonLine(line, DataForm::kText).rfind("{\"command\":null,", 0), 0u);
}

// The tool writes its JSON itself: the text nlohmann/json's dump() makes of
// the same object, for every byte a string can hold and for the rounding
// and shortest form of the milliseconds.
TEST(SendOutput, JsonLineIsWhatNlohmannJsonWrites)
{
    std::string everyByte;
    for (int c = 1; c < 0x80; ++c) {
        everyByte += static_cast<char>(c);
    }
    const std::string texts[] = {"", everyByte, "\"quoted\" \\ back/slash", "\0nul"s,
                                 "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb6"};
    const double times[] = {0, 0.0004, 0.0005, 0.001, 0.1, 1.5, 2, 12.3456, 999.9996, 1234567.891};
    for (const std::string &text : texts) {
        for (const double ms : times) {
            Result result{text, true, text, {Status::kCommandFailed, text, text, ms}};
            const nlohmann::ordered_json want = {
                {"command", text},
                {"server", "dci"},
                {"target", text},
                {"status", StatusName(Status::kCommandFailed)},
                {"exit", ExitCodeOf(Status::kCommandFailed)},
                {"elapsed_ms", std::round(ms * 1000) / 1000},
                {"bytes", text.size()},
                {"data", text},
                {"message", text},
            };
            EXPECT_EQ(JsonLine(result, DataForm::kText), want.dump() + "\n") << ms;
        }
    }
}

// A failure's JSON carries the errno's name and text, the socket and the
// hint, and the line of --file; a failure that is no command's has none.
TEST(SendOutput, JsonLineTellsWhyAndWhere)
{
    Result result{"AT", false, "", ConnectFailure(false, ECONNREFUSED)};
    result.line = 7;
    const nlohmann::json line = nlohmann::json::parse(JsonLine(result, DataForm::kText));
    EXPECT_EQ(line["status"], "could-not-connect");
    EXPECT_EQ(line["exit"], 3);
    EXPECT_EQ(line["message"], "AT server at /dev/socket/AT_COMMUNICATION_SERVER: Connection refused");
    EXPECT_EQ(line["errno"], "ECONNREFUSED");
    EXPECT_EQ(line["reason"], "Connection refused");
    EXPECT_EQ(line["socket"], "/dev/socket/AT_COMMUNICATION_SERVER");
    EXPECT_NE(line["hint"].get<std::string>(), "");
    EXPECT_EQ(line["line"], 7);

    Result file{{}, false, "", {Status::kUsage, "f: Permission denied", {}, 0}};
    file.outcome.error = EACCES;
    file.commandless = true;
    const nlohmann::json fileLine = nlohmann::json::parse(JsonLine(file, DataForm::kText));
    EXPECT_TRUE(fileLine["command"].is_null());
    EXPECT_EQ(fileLine["errno"], "EACCES");
    EXPECT_FALSE(fileLine.contains("line") || fileLine.contains("socket") || fileLine.contains("hint"));

    // A denied connect says what it needs.
    const Outcome denied = ConnectFailure(true, EACCES);
    EXPECT_EQ(denied.message, "DCI server at /dev/socket/DCI_COMMUNICATION_SERVER: Permission denied");
    EXPECT_NE(denied.hint.find("write permission on /dev/socket/DCI_COMMUNICATION_SERVER"), std::string::npos)
        << denied.hint;

    Result ok{"AT", false, "", {Status::kOk, {}, "OK", 1}};
    const nlohmann::json okLine = nlohmann::json::parse(JsonLine(ok, DataForm::kText));
    EXPECT_FALSE(okLine.contains("errno") || okLine.contains("reason") || okLine.contains("line"));
}

TEST(SendFailure, ErrnoNamesAndTheNumberWithoutOne)
{
    EXPECT_EQ(ErrnoName(ENOENT), "ENOENT");
    EXPECT_EQ(ErrnoName(EACCES), "EACCES");
    EXPECT_EQ(ErrnoName(ECONNREFUSED), "ECONNREFUSED");
    EXPECT_EQ(ErrnoName(EWOULDBLOCK), ErrnoName(EAGAIN));
    EXPECT_EQ(ErrnoName(9999), "9999");
    // Every name in the table is the one of its value: no slip of a line.
    for (const int error : {EPERM, EINTR, EPIPE, ENOTSOCK, EADDRINUSE, ETIMEDOUT, ENAMETOOLONG, ELOOP}) {
        EXPECT_EQ(ErrnoName(error).rfind('E', 0), 0u) << error;
    }
    EXPECT_EQ(ErrnoName(EPIPE), "EPIPE");
    EXPECT_EQ(ErrnoName(ENAMETOOLONG), "ENAMETOOLONG");
}

// The library's error texts are moved out of the data where the library
// writes them, and only there.
TEST(SendFailure, LibraryTextsAreNoData)
{
    struct Case {
        Status status;
        std::string data;
        bool moved;
    };
    const Case cases[] = {
        {Status::kNoAnswer, "COMMONICATION:the return value error.", true},
        {Status::kBadAnswer, "COMMONICATION:the return value error.tail of the server's", true},
        {Status::kBadAnswer, "COMMONICATION:the ret data send type error.", true},
        {Status::kBadAnswer, "COMMONICATION:the tranfer mode error.", true},
        {Status::kBadAnswer, "four", false},
        {Status::kCommandFailed, "COMMONICATION:the return value error.", false}, // the server's data
        {Status::kOk, "COMMONICATION:the return value error.", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        Outcome outcome{c.status, "why", c.data, 0};
        SeparateLibraryText(outcome);
        EXPECT_EQ(outcome.data, c.moved ? "" : c.data);
        EXPECT_EQ(outcome.message.find("COMMONICATION:") != std::string::npos, c.moved) << outcome.message;
    }
}

TEST(SendFailure, ResultFileProblemSaysWhatIsAmiss)
{
    EXPECT_NE(ResultFileProblem("/etc/passwd").text.find("outside /dev/communication"), std::string::npos);
    EXPECT_NE(ResultFileProblem("/dev/communication/../etc/passwd").text.find("outside"), std::string::npos);
    const FileProblem missing = ResultFileProblem("/dev/communication/cmdlink-no-such-file");
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_NE(missing.text.find("cannot be found"), std::string::npos);
}

// What the process writes to descriptor 2 while f runs, f's own holds
// included.
template <typename F>
std::string Stderr(F f)
{
    cmdlink::test::TempFile file;
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int into = open(file.Path().c_str(), O_WRONLY | O_APPEND);
    EXPECT_GE(dup2(into, STDERR_FILENO), 0);
    close(into);
    f();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    return file.Contents();
}

TEST(SendOutput, StderrHoldKeepsWhatTheProcessWritesUntilItsEnd)
{
    // More than a pipe holds: the hold must not block the writer.
    const std::string big(200000, 'x');
    const auto writeLines = [&big] {
        std::fputs("E/COMMUNICATION_CLIENT: through stdio\n", stderr);
        EXPECT_EQ(write(STDERR_FILENO, big.data(), big.size()), static_cast<ssize_t>(big.size()));
        EXPECT_EQ(write(STDERR_FILENO, "\n", 1), 1);
    };
    const std::string lines = "E/COMMUNICATION_CLIENT: through stdio\n" + big + "\n";
    struct Case {
        bool keep;
        bool print;
        bool shown;
    };
    for (const Case c :
         {Case{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}}) {
        SCOPED_TRACE(testing::Message() << "keep " << c.keep << ", print " << c.print);
        const std::string err = Stderr([&] {
            StderrHold hold;
            ASSERT_TRUE(hold.Begin(c.keep));
            writeLines();
            std::fputs("before the end\n", stdout);
            hold.End(c.print);
            std::fputs("after it\n", stderr); // descriptor 2 is back
        });
        EXPECT_EQ(err, (c.shown ? lines : "") + "after it\n");
    }
    // One hold after another, and one that ends with the object.
    const std::string err = Stderr([&] {
        StderrHold hold;
        ASSERT_TRUE(hold.Begin(true));
        std::fputs("first\n", stderr);
        hold.End(true);
        ASSERT_TRUE(hold.Begin(true));
        std::fputs("second\n", stderr);
        hold.End(true);
        {
            StderrHold dropped;
            ASSERT_TRUE(dropped.Begin(true));
            std::fputs("dropped\n", stderr);
        }
        std::fputs("third\n", stderr);
    });
    EXPECT_EQ(err, "first\nsecond\nthird\n");
}

} // namespace
