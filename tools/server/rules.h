// The emulator's rules: which commands it recognises and how it answers
// each one, read from a JSON file. Rules are tried in file order; the first
// whose every given condition holds answers, else the file's "default".
// The model and its matching are in rules.cpp, the reading of a rules file
// (ParseRules, LoadRules) in rules_reader.cpp; the file's keys are
// described in docs/man/cmdlink-server.1.
#ifndef CMDLINK_TOOLS_RULES_H
#define CMDLINK_TOOLS_RULES_H

#include <cmdlink/communication.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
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
class TextMatch {
public:
    TextMatch() = default;
    static TextMatch Exact(std::string text);
    // The match, or why RE2 refuses the pattern.
    static std::variant<TextMatch, std::string> Regex(const std::string &pattern);

    bool Matches(std::string_view text) const;

private:
    enum class Kind {
        kAny,
        kExact,
        kRegex,
    };
    Kind kind_ = Kind::kAny;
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

struct Answer {
    Status status;
    Road road = Road::kNone;
    // May contain "{command}" and "{target}", replaced by the command's texts.
    std::string data;
    std::optional<uint32_t> dataLen;   // else the data's length
    std::optional<int32_t> isSendData; // raw field values, else the road's
    std::optional<int32_t> transmissionMode;
    std::optional<std::string> path; // written into the record instead of the file's path
    std::chrono::milliseconds delay{0};
    Fault fault;
};

struct Rule {
    std::string name;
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

// Size limits of the record fields that answers fill.
constexpr size_t kBufferFieldSize = sizeof(CommunicationMessage::buffer);
constexpr size_t kPathFieldSize = sizeof(CommunicationMessage::path);
constexpr size_t kRecordSize = sizeof(CommunicationMessage);

// Parses rules text; name is used in messages. The result is the rules or
// an error "name:line: reason".
std::variant<RuleSet, std::string> ParseRules(std::string_view text, const std::string &name);

// Reads and parses a rules file: errors as for ParseRules, or "path: reason"
// when the file cannot be read.
std::variant<RuleSet, std::string> LoadRules(const std::string &path);

} // namespace cmdlink::tools

#endif
