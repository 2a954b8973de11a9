#include "rules.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "../common/errno_text.h"
#include "byte_texts.h"
#include "json_lines.h"
#include "rules_reader.h"

namespace cmdlink::tools {

using nlohmann::json;

namespace {

constexpr off_t kMaxRulesFileSize = 16 << 20;

// nlohmann's parse errors read "[json.exception.parse_error.101] parse
// error at line 3, column 5: syntax error ..."; keep what follows the
// position, the line being taken from the byte offset.
std::string ParseErrorReason(const json::parse_error &error)
{
    std::string_view what = error.what();
    const size_t column = what.find("column ");
    const size_t colon = what.find(": ", column == std::string_view::npos ? 0 : column);
    if (colon != std::string_view::npos) {
        what.remove_prefix(colon + 2);
    }
    return std::string(what);
}

int LineAtByte(std::string_view text, size_t byte)
{
    // byte counts from 1 and points just past the offending character.
    const size_t end = std::min(text.size(), byte == 0 ? 0 : byte - 1);
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(end), '\n'));
}

// A number too large for any type ("1e400") comes as out_of_range 406,
// "[json.exception.out_of_range.406] number overflow parsing '1e400'",
// without a position: the line is that of the number's first occurrence,
// which is where the parser, reading in order, met it.
std::string OverflowReason(const json::out_of_range &error)
{
    std::string_view what = error.what();
    if (const size_t end = what.find("] "); end != std::string_view::npos) {
        what.remove_prefix(end + 2);
    }
    return std::string(what);
}

int NumberOverflowLine(std::string_view text, const json::out_of_range &error)
{
    const std::string_view what = error.what();
    const size_t open = what.find('\'');
    const size_t close = what.rfind('\'');
    if (open == std::string_view::npos || close <= open + 1) {
        return 1;
    }
    const size_t at = text.find(what.substr(open + 1, close - open - 1));
    return at == std::string_view::npos ? 1 : LineAtByte(text, at + 1);
}

// The whole of a regular file of at most kMaxRulesFileSize bytes, or why
// it cannot be had. A FIFO or a device is refused without waiting for it.
bool ReadWholeFile(const std::string &path, std::string &text, std::string &problem)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        problem = ErrnoText(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        problem = ErrnoText(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = "not a regular file";
    } else if (info.st_size > kMaxRulesFileSize) {
        problem = "larger than 16 MiB";
    } else {
        text.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < text.size() && problem.empty()) {
            const ssize_t got = read(fd, text.data() + done, text.size() - done);
            if (got > 0) {
                done += static_cast<size_t>(got);
            } else if (got == 0) {
                text.resize(done); // shrank while being read
            } else if (errno != EINTR) {
                problem = ErrnoText(errno);
            }
        }
    }
    close(fd);
    return problem.empty();
}

std::variant<RuleSet, std::string> FirstOf(RulesRead read)
{
    if (read.rules) {
        return std::move(*read.rules);
    }
    return std::move(read.errors.front());
}

} // namespace

RulesRead ReadRules(std::string_view text, const std::string &name)
{
    RulesRead read;
    // A message may quote any bytes of the text: a key, a name, a pattern.
    const auto error = [&](int line, const std::string &reason) {
        read.errors.push_back(Printable(name + ":" + std::to_string(line) + ": " + reason));
    };
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error &parseError) {
        error(LineAtByte(text, parseError.byte), ParseErrorReason(parseError));
        return read;
    } catch (const json::out_of_range &overflow) {
        error(NumberOverflowLine(text, overflow), OverflowReason(overflow));
        return read;
    }
    const JsonLines lines(text);
    if (lines.HasProblem()) {
        error(lines.ProblemLine(), lines.Problem());
        return read;
    }
    DocumentRead document = ReadDocument(doc, lines);
    std::stable_sort(document.errors.begin(), document.errors.end(),
                     [](const RulesError &a, const RulesError &b) { return a.line < b.line; });
    for (const RulesError &found : document.errors) {
        error(found.line, found.reason);
    }
    read.rules = std::move(document.rules);
    return read;
}

RulesRead ReadRulesFile(const std::string &path)
{
    std::string text;
    std::string problem;
    if (!ReadWholeFile(path, text, problem)) {
        RulesRead read;
        read.errors.push_back(Printable(path + ": cannot read the rules file: " + problem));
        return read;
    }
    return ReadRules(text, path);
}

std::variant<RuleSet, std::string> ParseRules(std::string_view text, const std::string &name)
{
    return FirstOf(ReadRules(text, name));
}

std::variant<RuleSet, std::string> LoadRules(const std::string &path)
{
    return FirstOf(ReadRulesFile(path));
}

} // namespace cmdlink::tools
