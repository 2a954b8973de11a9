// The emulator's rules: which commands it recognises and how it answers
// each one, read from a JSON file. Rules are tried in file order; the first
// whose every given condition holds answers, else the file's "default".
// The model and its matching are in rules.cpp, the reading of a rules
// document in rules_reader.cpp, of a rules file in rules_load.cpp, and the
// warnings and the listing of --check in rules_check.cpp; the file's keys
// are described in docs/man/cmdlink-server.1.
#ifndef CMDLINK_TOOLS_RULES_H
#define CMDLINK_TOOLS_RULES_H

#include <cmdlink/communication.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace re2 {
class RE2;
} // namespace re2

namespace cmdlink::tools {

// The socket a command arrived on.
enum class Endpoint {
    kAt,
    kDci,
};

const char *EndpointName(Endpoint endpoint);

// A condition on a text field: absent (anything), exact, or a regular
// expression that must match the whole text. Expressions are RE2's, matched
// byte by byte (Latin-1), in time linear in the text and without recursion;
// '.' matches neither '\n' nor '\r', as in the ECMAScript expressions the
// rules were first written for. The dialect is in docs/man/cmdlink-server.1.
// Ignoring case, letters match their other case as RE2 folds Latin-1: A-Z
// with a-z, and U+00C0-U+00DE (but U+00D7) with U+00E0-U+00FE; an exact
// text is then matched as the quoted pattern of itself, so that both kinds
// fold alike.
class TextMatch {
public:
    enum class Kind {
        kAny,
        kExact,
        kRegex,
    };

    TextMatch() = default;
    static TextMatch Exact(std::string text, bool ignoreCase = false);
    // The match, or why RE2 refuses the pattern.
    static std::variant<TextMatch, std::string> Regex(const std::string &pattern, bool ignoreCase = false);

    bool Matches(std::string_view text) const;
    // The texts of the first count capturing groups of a regular expression
    // (count at most Groups()) in text, which it matches; "" for a group
    // that took no part.
    std::vector<std::string> Captures(std::string_view text, int count) const;

    Kind Type() const { return kind_; }
    // The exact text, or the pattern as written.
    const std::string &Text() const { return text_; }
    bool IgnoresCase() const { return ignoreCase_; }
    // Capturing groups of a regular expression; 0 for the other kinds.
    int Groups() const;
    // Absent, or one of the patterns known to match every text ("[\s\S]*"
    // and its like); other patterns that do are not recognised.
    bool MatchesEverything() const;

private:
    Kind kind_ = Kind::kAny;
    bool ignoreCase_ = false;
    std::string text_;
    std::shared_ptr<const re2::RE2> regex_; // shared by copies; matching is const and thread-safe
};

// The status written into an answer: one of the three named ones, or any
// raw value (to answer with a status the client does not know).
struct Status {
    enum class Kind {
        kOk,
        kFail,
        kNotSet,
        kRaw,
    };
    Kind kind = Kind::kOk;
    int32_t raw = 0;
};

// How the result data travel: not at all, in the record, or in a result
// file whose path the record carries.
enum class Road {
    kNone,
    kBuffer,
    kFile,
};

const char *RoadName(Road road);

// Deliberate misbehaviour, for testing clients.
struct Fault {
    enum class Kind {
        kNone,
        kClose,    // read the command, close without answering
        kPieces,   // send the answer in pieces with pauses between them
        kTruncate, // send only the first bytes of the answer, then close
    };
    Kind kind = Kind::kNone;
    int pieces = 0;
    std::chrono::milliseconds pause{0};
    size_t bytes = 0;
};

// A placeholder in an answer's data: "{command}", "{target}", "{N}" (the
// text of group N of the command's pattern, N from 1 without a leading
// zero), or "{WORD}" of letters, digits and '_' that is none of these.
struct Placeholder {
    enum class Kind {
        kNone, // not a placeholder: a '{' like any other byte
        kCommand,
        kTarget,
        kGroup,
        kUnknown,
    };
    Kind kind = Kind::kNone;
    size_t length = 0; // of the placeholder, braces included
    int group = 0;     // for kGroup
};

// The placeholder that starts text (at a '{').
Placeholder ReadPlaceholder(std::string_view text);

// The highest "{N}" in data that a pattern with groups capturing groups
// can fill: how many groups its answer needs captured, 0 for none.
int GroupsUsed(std::string_view data, int groups);

// The key an answer's data came from: "data", a text that may contain
// placeholders, or "data_hex" or "data_base64", bytes sent as they are.
enum class DataForm {
    kText,
    kHex,
    kBase64,
};

const char *DataKey(DataForm form);

struct Answer {
    Status status;
    Road road = Road::kNone;
    // With DataForm::kText, may contain placeholders, replaced by the
    // command's texts; else any bytes, sent as they are.
    std::string data;
    DataForm form = DataForm::kText;
    int dataLine = 0;
    // The command pattern's groups that data use: "{1}" to "{groups}" are
    // replaced, and the groups are captured only when this is above 0.
    int groups = 0;
    std::optional<uint32_t> dataLen;   // else the data's length
    std::optional<int32_t> isSendData; // raw field values, else the road's
    std::optional<int32_t> transmissionMode;
    std::optional<std::string> path; // written into the record instead of the file's path
    std::chrono::milliseconds delay{0};
    Fault fault;
};

struct Rule {
    std::string name;   // "rule N" when the file gives none
    bool named = false; // the file gave it
    int line = 0;
    std::optional<Endpoint> endpoint; // else both
    TextMatch target;
    TextMatch command;
    Answer answer;
};

struct RuleSet {
    std::vector<Rule> rules;
    Rule fallback; // answers what no rule matches

    const Rule &Match(Endpoint endpoint, std::string_view target, std::string_view command) const;
};

// The rules in use, replaced as a whole while workers answer from them: a
// worker takes a reference for each command and keeps it until the answer
// is out, so a set is freed only when no command uses it any more.
class SharedRules {
public:
    explicit SharedRules(std::shared_ptr<const RuleSet> rules) : rules_(std::move(rules)) {}

    std::shared_ptr<const RuleSet> Get() const;
    void Replace(std::shared_ptr<const RuleSet> rules);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const RuleSet> rules_; // under mutex_
};

// Size limits of the record fields that answers fill.
constexpr size_t kBufferFieldSize = sizeof(CommunicationMessage::buffer);
constexpr size_t kPathFieldSize = sizeof(CommunicationMessage::path);
constexpr size_t kRecordSize = sizeof(CommunicationMessage);

// A rules text as read: the rules, or every error found, each
// "name:line: reason", in the order of their lines; raw bytes in them
// (control characters, invalid UTF-8) are written \xNN, as in the lines of
// CheckRules and DescribeRules. A syntax error, a
// repeated key or too deep a nesting ends the reading, as the rest of the
// text cannot be placed; any other error only the value it is about.
struct RulesRead {
    std::optional<RuleSet> rules; // when there are no errors
    std::vector<std::string> errors;
};

// Reads rules text; name is used in messages.
RulesRead ReadRules(std::string_view text, const std::string &name);
// Reads a rules file: errors as for ReadRules, or one "path: cannot read
// the rules file: reason".
RulesRead ReadRulesFile(const std::string &path);

// The rules or the first error of ReadRules and ReadRulesFile.
std::variant<RuleSet, std::string> ParseRules(std::string_view text, const std::string &name);
std::variant<RuleSet, std::string> LoadRules(const std::string &path);

// rules_check.cpp. What --check warns about in rules that were read
// without errors, each "name:line: warning: text", in the order of the
// rules: a rule that matches every command, a rule that never answers as
// an earlier one matches all it matches (found only for an earlier rule
// with the same exact text or pattern, or one that matches every text, in
// each condition), and a placeholder of no meaning in "data".
std::vector<std::string> CheckRules(const RuleSet &set, const std::string &name);
// One line for each rule and the default, as --check -v lists them:
//   name:line: rule "x": command "AT" ignoring case -> status ok, buffer, data "OK\r\n"
std::vector<std::string> DescribeRules(const RuleSet &set, const std::string &name);

} // namespace cmdlink::tools

#endif
