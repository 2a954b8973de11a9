#include "rules_reader.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_texts.h"

namespace cmdlink::tools {

using nlohmann::json;

namespace {

// Ten minutes; the limit itself is accepted.
constexpr int64_t kMaxDelayMs = 600'000;
// One minute, for the pause between two pieces of an answer.
constexpr int64_t kMaxPauseMs = 60'000;

// Edits (insertions, deletions, substitutions, and swaps of two adjacent
// characters) that turn a into b, ignoring case; counted up to most + 1.
size_t EditDistance(std::string_view a, std::string_view b, size_t most)
{
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > most) {
        return most + 1;
    }
    const auto same = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    };
    // Three rows of the table: distances of a's prefixes to b's of length
    // j - 2, j - 1 and j.
    std::vector<size_t> before(a.size() + 1);
    std::vector<size_t> previous(a.size() + 1);
    std::vector<size_t> row(a.size() + 1);
    for (size_t i = 0; i <= a.size(); ++i) {
        row[i] = i;
    }
    for (size_t j = 1; j <= b.size(); ++j) {
        before.swap(previous);
        previous.swap(row);
        row[0] = j;
        for (size_t i = 1; i <= a.size(); ++i) {
            row[i] = std::min(
                {previous[i] + 1, row[i - 1] + 1, previous[i - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) {
                row[i] = std::min(row[i], before[i - 2] + 1);
            }
        }
    }
    return std::min(row[a.size()], most + 1);
}

// The known key that key is most likely a misspelling of: the nearest,
// if it is at most a quarter of its length away (one edit always), the
// first of equals.
const char *Nearest(std::string_view key, const std::vector<const char *> &known)
{
    const char *nearest = nullptr;
    size_t best = 0;
    for (const char *candidate : known) {
        const std::string_view word(candidate);
        const size_t allowed = std::max<size_t>(1, word.size() / 4);
        const size_t distance = EditDistance(key, word, allowed);
        if (distance <= allowed && (nearest == nullptr || distance < best)) {
            nearest = candidate;
            best = distance;
        }
    }
    return nearest;
}

// Reads the parsed document into rules. A value in error is reported and
// left at its default, and the reading goes on with the next value; a
// rule that is not an object, and a document that is not one, cannot be
// read further.
class Reader {
public:
    // Only a reference is kept, so lines must outlive the Reader.
    explicit Reader(const JsonLines &lines) : lines_(lines) {}

    DocumentRead Read(const json &doc)
    {
        DocumentRead read;
        if (!doc.is_object()) {
            Report("", "the rules file must hold one object with a \"rules\" array");
            read.errors = std::move(errors_);
            return read;
        }
        // Unknown keys are reported without a throw, so a misspelt key does not keep the rest of
        // the file from being checked.
        CheckKeys(doc, "", "the rules file", {"rules", "default", "comment", "ignore_case"});
        // The file's own setting for its rules, so read before them.
        Try([&] {
            // The presence test must come first: operator[] on a const json object has undefined
            // behaviour for a missing key. The same order is kept for each optional key below.
            if (doc.contains("ignore_case")) {
                ignoreCase_ = Boolean(doc, "", "ignore_case", "the rules file");
            }
        });
        RuleSet set;
        if (!doc.contains("rules") || !doc["rules"].is_array()) {
            // A missing array is reported at the document itself, one of the wrong type at its own
            // line.
            Report(doc.contains("rules") ? "/rules" : "", "\"rules\" must be an array of rule objects");
        } else {
            const json &rules = doc["rules"];
            for (size_t i = 0; i < rules.size(); ++i) {
                // Each rule has its own Try, so one that is no object is skipped and its
                // neighbours are still read. Paths count from 0 and rule names from 1: the element
                // at index 0 is "rule 1".
                Try([&] { set.rules.push_back(ReadRule(rules[i], JsonLines::Child("/rules", i), i + 1)); });
            }
        }
        // The built-in answer, in force when the file has no "default".
        set.fallback.name = "default";
        set.fallback.answer.status.kind = Status::Kind::kFail;
        set.fallback.answer.data = "ERROR";
        set.fallback.answer.road = Road::kBuffer;
        if (doc.contains("default")) {
            Try([&] {
                const std::string at = "/default";
                const json &fallback = doc["default"];
                if (!fallback.is_object()) {
                    Fail(at, "\"default\" must be an object");
                }
                CheckKeys(fallback, at, "the default answer", kAnswerKeys);
                // Setting the line marks the default as coming from the file; CheckRules and
                // DescribeRules use it.
                set.fallback.line = lines_.LineOf(at);
                // The whole built-in answer is replaced, not merged: {"status": "ok"} as default
                // sends no data, as "ERROR" does not carry over.
                set.fallback.answer = ReadAnswer(fallback, at, "the default answer");
            });
        }
        // All or nothing: after an error the set may lack rules or hold defaults in place of bad
        // values. The test must come before errors_ is moved away.
        if (errors_.empty()) {
            read.rules = std::move(set);
        }
        read.errors = std::move(errors_);
        return read;
    }

private:
    static inline const std::vector<const char *> kAnswerKeys = {
        "comment",           "status", "data",     "data_hex",
        "data_base64",       "road",   "data_len", "is_send_data",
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
        Try([&] {
            if (object.contains("name")) {
                rule.name = String(object, at, "name", what);
                rule.named = true;
                what = "rule \"" + rule.name + "\"";
            }
        });
        std::vector<const char *> keys = {"name", "server", "target", "command", "ignore_case"};
        keys.insert(keys.end(), kAnswerKeys.begin(), kAnswerKeys.end());
        CheckKeys(object, at, what, keys);
        Try([&] {
            if (object.contains("server")) {
                const std::string server = String(object, at, "server", what);
                if (server != "at" && server != "dci") {
                    Fail(JsonLines::Child(at, "server"), what + ": \"server\" must be \"at\" or \"dci\"");
                }
                rule.endpoint = server == "at" ? Endpoint::kAt : Endpoint::kDci;
            }
        });
        bool ignoreCase = ignoreCase_;
        Try([&] {
            if (object.contains("ignore_case")) {
                ignoreCase = Boolean(object, at, "ignore_case", what);
            }
        });
        Try([&] { rule.target = ReadMatch(object, at, "target", what, ignoreCase); });
        Try([&] { rule.command = ReadMatch(object, at, "command", what, ignoreCase); });
        rule.answer = ReadAnswer(object, at, what);
        if (rule.answer.form == DataForm::kText) {
            rule.answer.groups = GroupsUsed(rule.answer.data, rule.command.Groups());
        }
        return rule;
    }

    TextMatch ReadMatch(const json &object, const std::string &at, const char *key, const std::string &what,
                        bool ignoreCase)
    {
        // A missing condition is no error and gives a default TextMatch.
        if (!object.contains(key)) {
            return {};
        }
        const std::string where = JsonLines::Child(at, key);
        const json &value = object[key];
        if (value.is_string()) {
            return TextMatch::Exact(value.get<std::string>(), ignoreCase);
        }
        // The tests run from left to right, each making the next one possible. The size test
        // refuses extra keys: {"regex": "a", "flags": "i"} is an error, not a pattern with its
        // flags ignored.
        if (!value.is_object() || value.size() != 1 || !value.contains("regex") ||
            !value["regex"].is_string()) {
            Fail(where, what + ": \"" + key + "\" must be a text or {\"regex\": \"...\"}");
        }
        auto regex = TextMatch::Regex(value["regex"].get<std::string>(), ignoreCase);
        // Regex gives either the match or the reason for its refusal. Fail does not return, so
        // past this block the match can be taken out.
        if (auto *refusal = std::get_if<std::string>(&regex)) {
            Fail(JsonLines::Child(where, "regex"),
                 what + ": invalid regular expression for \"" + key + "\": " + *refusal);
        }
        return std::get<TextMatch>(std::move(regex));
    }

    Answer ReadAnswer(const json &object, const std::string &at, const std::string &what)
    {
        Answer answer;
        Try([&] {
            if (object.contains("status")) {
                answer.status = ReadStatus(object["status"], JsonLines::Child(at, "status"), what);
            }
        });
        const bool dataRead = Try([&] { ReadData(object, at, what, answer); });
        answer.road = answer.data.empty() ? Road::kNone : Road::kBuffer;
        const bool roadRead = Try([&] {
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
        });
        if (dataRead && roadRead) {
            CheckDataFits(answer, at, what);
        }
        Try([&] {
            if (object.contains("data_len")) {
                // Any 32-bit pattern, given signed or unsigned.
                answer.dataLen =
                    static_cast<uint32_t>(Integer(object, at, "data_len", what, INT32_MIN, UINT32_MAX));
            }
        });
        Try([&] {
            if (object.contains("is_send_data")) {
                answer.isSendData =
                    static_cast<int32_t>(Integer(object, at, "is_send_data", what, INT32_MIN, INT32_MAX));
            }
        });
        Try([&] {
            if (object.contains("transmission_mode")) {
                answer.transmissionMode = static_cast<int32_t>(
                    Integer(object, at, "transmission_mode", what, INT32_MIN, INT32_MAX));
            }
        });
        Try([&] {
            if (object.contains("path")) {
                answer.path = String(object, at, "path", what);
                if (answer.path->size() > kPathFieldSize) {
                    Fail(JsonLines::Child(at, "path"), what + ": \"path\" is longer than the record's " +
                                                           std::to_string(kPathFieldSize) + "-byte field");
                }
            }
        });
        Try([&] {
            if (object.contains("delay_ms")) {
                answer.delay =
                    std::chrono::milliseconds(Integer(object, at, "delay_ms", what, 0, kMaxDelayMs));
            }
        });
        Try([&] {
            if (object.contains("fault")) {
                answer.fault = ReadFault(object["fault"], JsonLines::Child(at, "fault"), what);
            }
        });
        return answer;
    }

    // The data of one of "data", "data_hex" and "data_base64".
    void ReadData(const json &object, const std::string &at, const std::string &what, Answer &answer)
    {
        const char *given = nullptr;
        std::string givenAt;
        for (const DataForm form : {DataForm::kText, DataForm::kHex, DataForm::kBase64}) {
            const char *key = DataKey(form);
            if (!object.contains(key)) {
                continue;
            }
            const std::string where = JsonLines::Child(at, key);
            if (given != nullptr) {
                // At the line of the later of the two.
                Fail(lines_.LineOf(where) >= lines_.LineOf(givenAt) ? where : givenAt,
                     what + ": \"" + given + "\" and \"" + key + "\" exclude each other; give one");
            }
            given = key;
            givenAt = where;
            std::string text = String(object, at, key, what);
            answer.dataLine = lines_.LineOf(where);
            answer.form = form;
            if (form == DataForm::kText) {
                answer.data = std::move(text);
                continue;
            }
            Decoded decoded = form == DataForm::kHex ? DecodeHex(text) : DecodeBase64(text);
            if (!decoded.problem.empty()) {
                Fail(where, what + ": \"" + key + "\": " + decoded.problem);
            }
            answer.data = std::move(decoded.bytes);
        }
    }

    void CheckDataFits(const Answer &answer, const std::string &at, const std::string &what)
    {
        const char *key = DataKey(answer.form);
        if (answer.road == Road::kNone && !answer.data.empty()) {
            Report(JsonLines::Child(at, "road"), what + ": data given but \"road\" is \"none\"");
        }
        // Placeholders may shorten text data; binary data are sent as given.
        if (answer.road == Road::kBuffer && answer.data.size() > kBufferFieldSize &&
            (answer.form != DataForm::kText || answer.data.find('{') == std::string::npos)) {
            Report(JsonLines::Child(at, key), what + ": " + std::to_string(answer.data.size()) +
                                                  " bytes of data do not fit the record's buffer (" +
                                                  std::to_string(kBufferFieldSize) +
                                                  " bytes); use \"road\": \"file\"");
        }
    }

    Status ReadStatus(const json &value, const std::string &at, const std::string &what)
    {
        Status status;
        // Comparing json with a text is simply false for other types, so no type test is needed
        // first.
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
        // "pieces" is looked for first, so {"pieces": 3, "truncate": 5} is read as pieces and
        // "truncate" is then reported as an unknown key.
        if (value.contains("pieces")) {
            CheckKeys(value, at, what + "'s fault", {"pieces", "pause_ms"});
            fault.kind = Fault::Kind::kPieces;
            // From 2, as a single piece would split nothing.
            fault.pieces = static_cast<int>(Integer(value, at, "pieces", what, 2, kRecordSize));
            // The pause when "pause_ms" is missing; an explicit 0 is kept.
            fault.pause = std::chrono::milliseconds(10);
            if (value.contains("pause_ms")) {
                fault.pause = std::chrono::milliseconds(Integer(value, at, "pause_ms", what, 0, kMaxPauseMs));
            }
        } else if (value.contains("truncate")) {
            CheckKeys(value, at, what + "'s fault", {"truncate"});
            fault.kind = Fault::Kind::kTruncate;
            // The upper limit is one byte below the record's size, so a whole record does not
            // count as truncated; 0 is allowed.
            fault.bytes = static_cast<size_t>(Integer(value, at, "truncate", what, 0, kRecordSize - 1));
        } else {
            Fail(at, usage);
        }
        return fault;
    }

    // Reports each unknown key of object, with the known key it most
    // likely stands for, or else all of them.
    void CheckKeys(const json &object, const std::string &at, const std::string &what,
                   const std::vector<const char *> &known)
    {
        for (const auto &item : object.items()) {
            const bool isKnown = std::any_of(std::begin(known), std::end(known),
                                             [&](const char *key) { return item.key() == key; });
            if (isKnown) {
                continue;
            }
            std::string message = what;
            message.append(": \"").append(item.key()).append("\": unknown key");
            if (const char *nearest = Nearest(item.key(), known)) {
                message.append("; did you mean \"").append(nearest).append("\"?");
            } else {
                std::string list;
                for (const char *key : known) {
                    list += list.empty() ? key : std::string(", ") + key;
                }
                message.append(" (known keys: ").append(list).append(")");
            }
            Report(JsonLines::Child(at, item.key()), message);
        }
    }

    // The caller must have checked that key is present, as for Boolean and Integer below.
    std::string String(const json &object, const std::string &at, const char *key, const std::string &what)
    {
        const json &value = object[key];
        if (!value.is_string()) {
            Fail(JsonLines::Child(at, key), what + ": \"" + key + "\" must be a text");
        }
        return value.get<std::string>();
    }

    bool Boolean(const json &object, const std::string &at, const char *key, const std::string &what)
    {
        const json &value = object[key];
        if (!value.is_boolean()) {
            Fail(JsonLines::Child(at, key), what + ": \"" + key + "\" must be true or false");
        }
        return value.get<bool>();
    }

    // Accepts whole numbers from low to high, both included; 1.0 is refused, being stored as
    // floating point. An unsigned value is compared with high before it is cast:
    // 18446744073709551615 would turn into -1 and could pass a negative low. That comparison casts
    // high to unsigned, so high must not be negative.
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
        // The range test has passed, so the cast keeps the value.
        return value.is_number_unsigned() ? static_cast<int64_t>(value.get<uint64_t>())
                                          : value.get<int64_t>();
    }

    // Runs read, which may Fail; false when it did.
    template <typename Read>
    bool Try(Read read)
    {
        // Only RulesError is caught; other exceptions go on to the caller. What read had assigned
        // before it failed stays assigned.
        try {
            read();
            return true;
        } catch (RulesError &error) {
            errors_.push_back(std::move(error));
            return false;
        }
    }

    // For problems that leave the value usable: the caller goes on after it, unlike after Fail.
    void Report(const std::string &at, std::string reason)
    {
        errors_.push_back({lines_.LineOf(at), std::move(reason)});
    }

    // Ends the reading of the value at hand; the Try around it reports.
    [[noreturn]] void Fail(const std::string &at, std::string reason)
    {
        // Must run inside a Try, otherwise the error would leave the Reader and the errors stored
        // so far would be lost.
        throw RulesError{lines_.LineOf(at), std::move(reason)};
    }

    const JsonLines &lines_;
    bool ignoreCase_ = false; // the file's setting
    // In the order of discovery, not of lines, since the keys of an object are checked before its
    // values; ReadRules sorts them. Read moves them out, so a Reader serves one document.
    std::vector<RulesError> errors_;
};

} // namespace

DocumentRead ReadDocument(const json &doc, const JsonLines &lines)
{
    // A new Reader for each call, so no setting or error carries over. Both arguments must come
    // from the same text, or the errors would name wrong lines.
    return Reader(lines).Read(doc);
}

} // namespace cmdlink::tools
