#include "rules.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "../common/errno_text.h"
#include "json_lines.h"

namespace cmdlink::tools {

using nlohmann::json;

namespace {

struct RulesError {
    int line;
    std::string reason;
};

constexpr off_t kMaxRulesFileSize = 16 << 20;
constexpr int64_t kMaxDelayMs = 600'000;
constexpr int64_t kMaxPauseMs = 60'000;

// Reads the parsed document into rules; every complaint carries the line
// of the value it is about.
class Reader {
public:
    Reader(const JsonLines &lines) : lines_(lines) {}

    RuleSet Read(const json &doc)
    {
        if (!doc.is_object()) {
            Fail("", "the rules file must hold one object with a \"rules\" array");
        }
        CheckKeys(doc, "", "the rules file", {"rules", "default", "comment"});
        if (!doc.contains("rules") || !doc["rules"].is_array()) {
            Fail(doc.contains("rules") ? "/rules" : "", "\"rules\" must be an array of rule objects");
        }
        RuleSet set;
        const json &rules = doc["rules"];
        for (size_t i = 0; i < rules.size(); ++i) {
            set.rules.push_back(ReadRule(rules[i], JsonLines::Child("/rules", i), i + 1));
        }
        set.fallback.name = "default";
        set.fallback.answer.status.kind = Status::Kind::kFail;
        set.fallback.answer.data = "ERROR";
        set.fallback.answer.road = Road::kBuffer;
        if (doc.contains("default")) {
            const std::string at = "/default";
            const json &fallback = doc["default"];
            if (!fallback.is_object()) {
                Fail(at, "\"default\" must be an object");
            }
            CheckKeys(fallback, at, "the default answer", kAnswerKeys);
            set.fallback.line = lines_.LineOf(at);
            set.fallback.answer = ReadAnswer(fallback, at, "the default answer");
        }
        return set;
    }

private:
    static inline const std::vector<const char *> kAnswerKeys = {
        "comment",           "status", "data",     "road", "data_len", "is_send_data",
        "transmission_mode", "path",   "delay_ms", "fault"};

    Rule ReadRule(const json &object, const std::string &at, size_t number)
    {
        Rule rule;
        rule.line = lines_.LineOf(at);
        rule.name = "rule " + std::to_string(number);
        if (!object.is_object()) {
            Fail(at, rule.name + " must be an object");
        }
        std::string what = rule.name;
        if (object.contains("name")) {
            rule.name = String(object, at, "name", what);
            what = "rule \"" + rule.name + "\"";
        }
        std::vector<const char *> keys = {"name", "server", "target", "command"};
        keys.insert(keys.end(), kAnswerKeys.begin(), kAnswerKeys.end());
        CheckKeys(object, at, what, keys);
        if (object.contains("server")) {
            const std::string server = String(object, at, "server", what);
            if (server != "at" && server != "dci") {
                Fail(JsonLines::Child(at, "server"), what + ": \"server\" must be \"at\" or \"dci\"");
            }
            rule.endpoint = server == "at" ? Endpoint::kAt : Endpoint::kDci;
        }
        rule.target = ReadMatch(object, at, "target", what);
        rule.command = ReadMatch(object, at, "command", what);
        rule.answer = ReadAnswer(object, at, what);
        return rule;
    }

    TextMatch ReadMatch(const json &object, const std::string &at, const char *key, const std::string &what)
    {
        if (!object.contains(key)) {
            return {};
        }
        const std::string where = JsonLines::Child(at, key);
        const json &value = object[key];
        if (value.is_string()) {
            return TextMatch::Exact(value.get<std::string>());
        }
        if (!value.is_object() || value.size() != 1 || !value.contains("regex") ||
            !value["regex"].is_string()) {
            Fail(where, what + ": \"" + key + "\" must be a text or {\"regex\": \"...\"}");
        }
        auto regex = TextMatch::Regex(value["regex"].get<std::string>());
        if (auto *refusal = std::get_if<std::string>(&regex)) {
            Fail(JsonLines::Child(where, "regex"),
                 what + ": invalid regular expression for \"" + key + "\": " + *refusal);
        }
        return std::get<TextMatch>(std::move(regex));
    }

    Answer ReadAnswer(const json &object, const std::string &at, const std::string &what)
    {
        Answer answer;
        if (object.contains("status")) {
            answer.status = ReadStatus(object["status"], JsonLines::Child(at, "status"), what);
        }
        if (object.contains("data")) {
            answer.data = String(object, at, "data", what);
        }
        answer.road = answer.data.empty() ? Road::kNone : Road::kBuffer;
        if (object.contains("road")) {
            const std::string road = String(object, at, "road", what);
            if (road == "none") {
                answer.road = Road::kNone;
            } else if (road == "buffer") {
                answer.road = Road::kBuffer;
            } else if (road == "file") {
                answer.road = Road::kFile;
            } else {
                Fail(JsonLines::Child(at, "road"),
                     what + ": \"road\" must be \"buffer\", \"file\" or \"none\"");
            }
        }
        if (answer.road == Road::kNone && !answer.data.empty()) {
            Fail(JsonLines::Child(at, "road"), what + ": data given but \"road\" is \"none\"");
        }
        if (answer.road == Road::kBuffer && answer.data.size() > kBufferFieldSize &&
            answer.data.find('{') == std::string::npos) {
            Fail(JsonLines::Child(at, "data"), what + ": " + std::to_string(answer.data.size()) +
                                                   " bytes of data do not fit the record's buffer (" +
                                                   std::to_string(kBufferFieldSize) +
                                                   " bytes); use \"road\": \"file\"");
        }
        if (object.contains("data_len")) {
            // Any 32-bit pattern, given signed or unsigned.
            answer.dataLen =
                static_cast<uint32_t>(Integer(object, at, "data_len", what, INT32_MIN, UINT32_MAX));
        }
        if (object.contains("is_send_data")) {
            answer.isSendData =
                static_cast<int32_t>(Integer(object, at, "is_send_data", what, INT32_MIN, INT32_MAX));
        }
        if (object.contains("transmission_mode")) {
            answer.transmissionMode =
                static_cast<int32_t>(Integer(object, at, "transmission_mode", what, INT32_MIN, INT32_MAX));
        }
        if (object.contains("path")) {
            answer.path = String(object, at, "path", what);
            if (answer.path->size() > kPathFieldSize) {
                Fail(JsonLines::Child(at, "path"), what + ": \"path\" is longer than the record's " +
                                                       std::to_string(kPathFieldSize) + "-byte field");
            }
        }
        if (object.contains("delay_ms")) {
            answer.delay = std::chrono::milliseconds(Integer(object, at, "delay_ms", what, 0, kMaxDelayMs));
        }
        if (object.contains("fault")) {
            answer.fault = ReadFault(object["fault"], JsonLines::Child(at, "fault"), what);
        }
        return answer;
    }

    Status ReadStatus(const json &value, const std::string &at, const std::string &what)
    {
        Status status;
        if (value == "ok") {
            status.kind = Status::Kind::kOk;
        } else if (value == "fail") {
            status.kind = Status::Kind::kFail;
        } else if (value == "not-set") {
            status.kind = Status::Kind::kNotSet;
        } else if (value.is_number_integer() && value >= INT32_MIN && value <= INT32_MAX) {
            status.kind = Status::Kind::kRaw;
            status.raw = value.get<int32_t>();
        } else {
            Fail(at, what + ": \"status\" must be \"ok\", \"fail\", \"not-set\" or a 32-bit integer");
        }
        return status;
    }

    Fault ReadFault(const json &value, const std::string &at, const std::string &what)
    {
        Fault fault;
        if (value == "close") {
            fault.kind = Fault::Kind::kClose;
            return fault;
        }
        const std::string usage = what +
                                  ": \"fault\" must be \"close\", {\"pieces\": N, \"pause_ms\": MS} or "
                                  "{\"truncate\": BYTES}";
        if (!value.is_object()) {
            Fail(at, usage);
        }
        if (value.contains("pieces")) {
            CheckKeys(value, at, what + "'s fault", {"pieces", "pause_ms"});
            fault.kind = Fault::Kind::kPieces;
            fault.pieces = static_cast<int>(Integer(value, at, "pieces", what, 2, kRecordSize));
            fault.pause = std::chrono::milliseconds(10);
            if (value.contains("pause_ms")) {
                fault.pause = std::chrono::milliseconds(Integer(value, at, "pause_ms", what, 0, kMaxPauseMs));
            }
        } else if (value.contains("truncate")) {
            CheckKeys(value, at, what + "'s fault", {"truncate"});
            fault.kind = Fault::Kind::kTruncate;
            fault.bytes = static_cast<size_t>(Integer(value, at, "truncate", what, 0, kRecordSize - 1));
        } else {
            Fail(at, usage);
        }
        return fault;
    }

    void CheckKeys(const json &object, const std::string &at, const std::string &what,
                   const std::vector<const char *> &known)
    {
        for (const auto &item : object.items()) {
            const bool isKnown = std::any_of(std::begin(known), std::end(known),
                                             [&](const char *key) { return item.key() == key; });
            if (!isKnown) {
                std::string list;
                for (const char *key : known) {
                    list += list.empty() ? key : std::string(", ") + key;
                }
                std::string message = what;
                message.append(": unknown key \"").append(item.key()).append("\" (known keys: ");
                message.append(list).append(")");
                Fail(JsonLines::Child(at, item.key()), message);
            }
        }
    }

    std::string String(const json &object, const std::string &at, const char *key, const std::string &what)
    {
        const json &value = object[key];
        if (!value.is_string()) {
            Fail(JsonLines::Child(at, key), what + ": \"" + key + "\" must be a text");
        }
        return value.get<std::string>();
    }

    int64_t Integer(const json &object, const std::string &at, const char *key, const std::string &what,
                    int64_t low, int64_t high)
    {
        const json &value = object[key];
        // nlohmann keeps non-negative integers unsigned; those above
        // INT64_MAX are out of every range used here.
        const bool inRange =
            value.is_number_integer() &&
            (value.is_number_unsigned() ? value.get<uint64_t>() <= static_cast<uint64_t>(high) &&
                                              static_cast<int64_t>(value.get<uint64_t>()) >= low
                                        : value.get<int64_t>() >= low && value.get<int64_t>() <= high);
        if (!inRange) {
            Fail(JsonLines::Child(at, key), what + ": \"" + key + "\" must be an integer from " +
                                                std::to_string(low) + " to " + std::to_string(high));
        }
        return value.is_number_unsigned() ? static_cast<int64_t>(value.get<uint64_t>())
                                          : value.get<int64_t>();
    }

    [[noreturn]] void Fail(const std::string &at, std::string reason)
    {
        throw RulesError{lines_.LineOf(at), std::move(reason)};
    }

    const JsonLines &lines_;
};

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

} // namespace

std::variant<RuleSet, std::string> ParseRules(std::string_view text, const std::string &name)
{
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error &error) {
        return name + ":" + std::to_string(LineAtByte(text, error.byte)) + ": " + ParseErrorReason(error);
    } catch (const json::out_of_range &error) {
        return name + ":" + std::to_string(NumberOverflowLine(text, error)) + ": " + OverflowReason(error);
    }
    const JsonLines lines(text);
    if (lines.HasProblem()) {
        return name + ":" + std::to_string(lines.ProblemLine()) + ": " + lines.Problem();
    }
    try {
        return Reader(lines).Read(doc);
    } catch (const RulesError &error) {
        return name + ":" + std::to_string(error.line) + ": " + error.reason;
    }
}

std::variant<RuleSet, std::string> LoadRules(const std::string &path)
{
    const auto failure = [&path](const std::string &reason) {
        return path + ": cannot read the rules file: " + reason;
    };
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return failure(ErrnoText(errno));
    }
    struct stat info {};
    std::string text;
    std::string problem;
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
    if (!problem.empty()) {
        return failure(problem);
    }
    return ParseRules(text, path);
}

} // namespace cmdlink::tools
