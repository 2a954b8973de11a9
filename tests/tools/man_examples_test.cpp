// The shell sessions of cmdlink-server(1), run as written: each no-fill
// block of the page whose first line is a command ("$ ...") is played in a
// directory of its own, and what the page shows after each command is what
// the command gives:
//   $ cat > FILE <<'EOF' ... EOF     writes FILE
//   $ echo 'TEXT' > FILE             writes TEXT and a newline
//   $ cmdlink-server ARGS &          starts the server; the lines shown are
//                                    the log lines it writes meanwhile
//   $ cmdlink-server ARGS            its standard error, then its output
//   $ cmdlink-send ARGS              its output (line ends as a terminal
//                                    shows them); lines "cmdlink-server: "
//                                    are the server's log meanwhile
//   $ kill -HUP %1, $ kill %1        SIGHUP, SIGTERM to the server; the
//                                    log lines that follow
//   $ tail -n 1 FILE                 its last line; a JSON object whose
//                                    "time" is any time in its format
// Any other command fails the test, so that the page cannot show one that
// is not run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <climits>
#include <csignal>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/io.h"
#include "support/private_dev.h"
#include "support/temp_files.h"
#include "support/tools.h"
#include "text_lines.h"

namespace {

using namespace cmdlink::test;

// A line of the page as man shows it, for the escapes the examples use.
std::string Unescape(const std::string &line)
{
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            out += line[i];
            continue;
        }
        const std::string rest = line.substr(i + 1);
        if (rest.starts_with("e") || rest.starts_with("\\")) {
            out += '\\';
            i += 1;
        } else if (rest.starts_with("-")) {
            out += '-';
            i += 1;
        } else if (rest.starts_with("&")) {
            i += 1;
        } else if (rest.starts_with("(aq")) {
            out += '\'';
            i += 3;
        } else {
            ADD_FAILURE() << "an escape the examples do not use: " << line;
            return out;
        }
    }
    return out;
}

// The page's no-fill blocks that are shell sessions, unescaped.
std::vector<std::vector<std::string>> Sessions()
{
    std::ifstream page(CMDLINK_SERVER_MAN_PAGE);
    std::vector<std::vector<std::string>> sessions;
    std::optional<std::vector<std::string>> block;
    for (std::string line; std::getline(page, line);) {
        if (line == ".nf") {
            block.emplace();
        } else if (line == ".fi" && block) {
            if (!block->empty() && block->front().starts_with("$ ")) {
                sessions.push_back(std::move(*block));
            }
            block.reset();
        } else if (block && line != ".RS" && line != ".RE") {
            block->push_back(Unescape(line));
        }
    }
    return sessions;
}

// The words of a command: split at spaces, '...' quoted.
std::vector<std::string> Words(const std::string &command)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool inWord = false;
    for (const char c : command) {
        if (c == '\'') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) {
                words.push_back(word);
            }
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

// The lines a terminal shows: "\r\n" ends a line as "\n" does.
std::vector<std::string> TerminalLines(std::string text)
{
    std::erase(text, '\r');
    return Lines(text);
}

class ManPageSession {
public:
    ~ManPageSession()
    {
        if (server_) {
            EXPECT_EQ(server_->Stop(), 0) << "the session leaves its server running";
        }
        RemoveResultFiles();
    }

    void Run(const std::vector<std::string> &lines)
    {
        size_t i = 0;
        while (i < lines.size()) {
            const std::string command = lines[i].substr(2);
            SCOPED_TRACE(command);
            std::vector<std::string> shown;
            for (++i; i < lines.size() && !lines[i].starts_with("$ "); ++i) {
                shown.push_back(lines[i]);
            }
            Play(command, shown);
        }
    }

private:
    void Play(const std::string &command, std::vector<std::string> shown)
    {
        std::vector<std::string> words = Words(command);
        std::smatch heredoc;
        if (std::regex_match(command, heredoc, std::regex("cat > (\\S+) <<'EOF'"))) {
            ASSERT_FALSE(shown.empty());
            ASSERT_EQ(shown.back(), "EOF");
            shown.pop_back();
            std::string text;
            for (const std::string &line : shown) {
                text += line + "\n";
            }
            WriteFile(heredoc[1], text);
        } else if (words.size() == 4 && words[0] == "echo" && words[2] == ">") {
            WriteFile(words[3], words[1] + "\n");
            EXPECT_EQ(shown, std::vector<std::string>{});
        } else if (words[0] == "cmdlink-server" && words.back() == "&") {
            ASSERT_FALSE(server_);
            words.pop_back();
            server_.emplace(std::vector<std::string>(words.begin() + 1, words.end()));
            ASSERT_TRUE(server_->Start()) << server_->Log();
            ExpectLog(shown);
        } else if (words[0] == "cmdlink-server") {
            const ToolRun run = RunTool(Tool::kServer, {words.begin() + 1, words.end()});
            EXPECT_EQ(TerminalLines(run.err + run.out), shown);
        } else if (words[0] == "cmdlink-send") {
            const ToolRun run = RunTool(Tool::kSend, {words.begin() + 1, words.end()});
            EXPECT_EQ(run.code, 0) << run.err;
            std::vector<std::string> log;
            std::erase_if(shown, [&log](const std::string &line) {
                const bool logged = line.starts_with("cmdlink-server: ");
                if (logged) {
                    log.push_back(line);
                }
                return logged;
            });
            EXPECT_EQ(TerminalLines(run.out), shown);
            ExpectLog(log);
        } else if (command == "kill -HUP %1") {
            ASSERT_TRUE(server_);
            // A reload that logs nothing could not be waited for.
            ASSERT_FALSE(shown.empty()) << "a reload the session cannot see";
            kill(server_->Pid(), SIGHUP);
            ExpectLog(shown);
        } else if (command == "kill %1") {
            ASSERT_TRUE(server_);
            EXPECT_EQ(server_->Stop(), 0);
            ExpectLog(shown);
            server_.reset();
        } else if (words.size() == 4 && words[0] == "tail" && words[1] == "-n" && words[2] == "1") {
            ASSERT_EQ(shown.size(), 1u);
            ExpectLastLine(words[3], shown[0]);
        } else {
            FAIL() << "a command the examples' test does not run";
        }
    }

    // The server's log lines since the last look are shown, and no more.
    void ExpectLog(const std::vector<std::string> &shown)
    {
        ASSERT_TRUE(server_);
        const auto fresh = [this] {
            const std::vector<std::string> all = TerminalLines(server_->Log());
            return std::vector<std::string>(all.begin() + static_cast<ptrdiff_t>(std::min(seen_, all.size())),
                                            all.end());
        };
        Eventually([&] { return fresh().size() >= shown.size(); });
        const std::vector<std::string> lines = fresh();
        EXPECT_EQ(lines, shown);
        seen_ += lines.size();
    }

    static void ExpectLastLine(const std::string &path, const std::string &shown)
    {
        const std::vector<std::string> lines = TerminalLines(ReadWholeFile(path));
        ASSERT_FALSE(lines.empty()) << path;
        nlohmann::json got = nlohmann::json::parse(lines.back());
        nlohmann::json expected = nlohmann::json::parse(shown);
        ASSERT_TRUE(got.contains("time")) << lines.back();
        const std::string time = got["time"].get<std::string>();
        EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << time;
        got["time"] = expected["time"];
        EXPECT_EQ(got, expected);
    }

    std::optional<Emulator> server_;
    size_t seen_ = 0; // log lines looked at
};

class ManPageExamples : public TempDirectoryTest {
protected:
    void SetUp() override
    {
        TempDirectoryTest::SetUp();
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        home_ = cwd;
        ASSERT_EQ(chdir(Directory().c_str()), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(chdir(home_.c_str()), 0);
        TempDirectoryTest::TearDown();
    }

private:
    std::string home_;
};

TEST_F(ManPageExamples, RunAsWritten)
{
    const std::vector<std::vector<std::string>> sessions = Sessions();
    ASSERT_GE(sessions.size(), 3u); // the page was found and its examples read
    for (const std::vector<std::string> &session : sessions) {
        SCOPED_TRACE(session.front());
        ManPageSession().Run(session);
    }
}

} // namespace
