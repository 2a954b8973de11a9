// What --check says about rules that were read without errors: warnings
// about rules that never answer and placeholders of no meaning, and with
// -v the rules as the server understood them.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "byte_texts.h"
#include "report.h"
#include "rules.h"

namespace cmdlink::tools {

namespace {

// As the reader's messages name a rule.
std::string Who(const Rule &rule)
{
    // A rule given a name in the file is quoted, while an unnamed one already holds a name such as
    // rule 3 from the reader and is shown bare. A rule the user called "rule 3" can thus be told
    // from the third rule.
    return rule.named ? "rule \"" + rule.name + "\"" : rule.name;
}

// Every text that b matches, a matches too. Found only for an a that
// matches every text, or the same exact text or pattern as b, at least as
// blind to case; other inclusions go unnoticed.
bool Covers(const TextMatch &a, const TextMatch &b)
{
    // Tested first, since an a that matches everything covers b whatever the kind or case setting
    // of either.
    if (a.MatchesEverything()) {
        return true;
    }
    // An exact text and a regex are not compared, even where the regex would match the text. Nor
    // can a case-sensitive "AT" cover an "AT" that ignores case, because the latter also matches
    // "at".
    if (a.Type() != b.Type() || (b.IgnoresCase() && !a.IgnoresCase())) {
        return false;
    }
    if (a.Type() == TextMatch::Kind::kExact && a.IgnoresCase()) {
        return a.Matches(b.Text()); // the same letters, whatever their case
    }
    // Regexes are compared as written, so a|b and b|a count as different and no warning comes of
    // them.
    return a.Text() == b.Text();
}

bool Covers(const Rule &a, const Rule &b)
{
    // A rule without an endpoint holds for either server, so it covers one with an endpoint but
    // not the other way round: a set endpoint never equals an empty optional. All three conditions
    // must be covered, as a command has to meet all of them.
    return (!a.endpoint || a.endpoint == b.endpoint) && Covers(a.target, b.target) &&
           Covers(a.command, b.command);
}

bool MatchesEverything(const Rule &rule)
{
    return !rule.endpoint && rule.target.MatchesEverything() && rule.command.MatchesEverything();
}

// "{command}, {target} and {1} to {N}": what data can use in rule.
std::string KnownPlaceholders(int groups)
{
    switch (groups) {
    case 0:
        return "{command} and {target}";
    case 1:
        return "{command}, {target} and {1}";
    default:
        return "{command}, {target} and {1} to {" + std::to_string(groups) + "}";
    }
}

// The placeholders of data that are replaced (known) or not (else).
std::vector<std::string> Placeholders(const Answer &answer, int groups, bool known)
{
    std::vector<std::string> found;
    if (answer.form != DataForm::kText) {
        return found; // bytes, with no placeholders
    }
    const std::string &data = answer.data;
    for (size_t brace = data.find('{'); brace != std::string::npos; brace = data.find('{', brace + 1)) {
        const Placeholder placeholder = ReadPlaceholder(std::string_view(data).substr(brace));
        if (placeholder.kind == Placeholder::Kind::kNone) {
            continue;
        }
        const bool isKnown = placeholder.kind != Placeholder::Kind::kUnknown &&
                             (placeholder.kind != Placeholder::Kind::kGroup || placeholder.group <= groups);
        std::string text = data.substr(brace, placeholder.length);
        if (isKnown == known && std::find(found.begin(), found.end(), text) == found.end()) {
            found.push_back(std::move(text));
        }
    }
    return found;
}

void CheckPlaceholders(const Answer &answer, int groups, int line, const std::string &who,
                       const std::string &name, std::vector<std::string> &warnings)
{
    for (const std::string &unknown : Placeholders(answer, groups, false)) {
        std::string warning = name + ":" + std::to_string(answer.dataLine != 0 ? answer.dataLine : line);
        warning.append(": warning: ").append(who).append(": unknown placeholder ").append(unknown);
        warning.append(" in \"data\", sent as it is (known: ").append(KnownPlaceholders(groups)).append(")");
        warnings.push_back(Printable(warning));
    }
}

std::string DescribeMatch(const char *key, const TextMatch &match)
{
    std::string text = key;
    text += match.Type() == TextMatch::Kind::kRegex ? " regex " : " ";
    text += Quote(match.Text());
    if (match.IgnoresCase()) {
        text += " ignoring case";
    }
    return text;
}

std::string DescribeStatus(const Status &status)
{
    switch (status.kind) {
    case Status::Kind::kOk:
        return "ok";
    case Status::Kind::kFail:
        return "fail";
    case Status::Kind::kNotSet:
        return "not-set";
    case Status::Kind::kRaw:
        return std::to_string(status.raw);
    }
    // Reached only if kind holds none of the values above.
    return "?";
}

std::string DescribeAnswer(const Answer &answer, int groups)
{
    constexpr size_t kShownDataBytes = 60;
    std::string text = "status " + DescribeStatus(answer.status) + ", " + RoadName(answer.road);
    if (!answer.data.empty() && answer.form != DataForm::kText) {
        // In the form the file gave them, as many bytes as a text shows.
        const std::string_view shown = std::string_view(answer.data).substr(0, kShownDataBytes);
        text += std::string(", ") + DataKey(answer.form) + " \"";
        text += answer.form == DataForm::kHex ? EncodeHex(shown) : EncodeBase64(shown);
        text += shown.size() < answer.data.size() ? "...\"" : "\"";
        text += " (" + Counted(answer.data.size(), "byte") + ")";
    } else if (!answer.data.empty()) {
        text += ", data " + Quote(answer.data, kShownDataBytes);
        std::string replaced;
        for (const std::string &placeholder : Placeholders(answer, groups, true)) {
            replaced += (replaced.empty() ? "" : ", ") + placeholder;
        }
        if (!replaced.empty()) {
            text += " (replacing " + replaced + ")";
        }
    }
    if (answer.dataLen) {
        text += ", data_len " + std::to_string(*answer.dataLen);
    }
    if (answer.isSendData) {
        text += ", is_send_data " + std::to_string(*answer.isSendData);
    }
    if (answer.transmissionMode) {
        text += ", transmission_mode " + std::to_string(*answer.transmissionMode);
    }
    if (answer.path) {
        text += ", path " + Quote(*answer.path);
    }
    if (answer.delay.count() > 0) {
        text += ", delay " + std::to_string(answer.delay.count()) + " ms";
    }
    switch (answer.fault.kind) {
    case Fault::Kind::kNone:
        break;
    case Fault::Kind::kClose:
        text += ", fault close";
        break;
    case Fault::Kind::kPieces:
        text += ", fault " + std::to_string(answer.fault.pieces) + " pieces " +
                std::to_string(answer.fault.pause.count()) + " ms apart";
        break;
    case Fault::Kind::kTruncate:
        text += ", fault truncate to " + Counted(answer.fault.bytes, "byte");
        break;
    }
    return text;
}

} // namespace

std::vector<std::string> CheckRules(const RuleSet &set, const std::string &name)
{
    std::vector<std::string> warnings;
    const auto warn = [&](int line, const std::string &text) {
        warnings.push_back(Printable(name + ":" + std::to_string(line) + ": warning: " + text));
    };
    for (size_t i = 0; i < set.rules.size(); ++i) {
        const Rule &rule = set.rules[i];
        const auto earlier = std::find_if(set.rules.begin(), set.rules.begin() + static_cast<ptrdiff_t>(i),
                                          [&rule](const Rule &before) { return Covers(before, rule); });
        if (earlier != set.rules.begin() + static_cast<ptrdiff_t>(i)) {
            warn(rule.line, Who(rule) + " never answers: " + Who(*earlier) + " (line " +
                                std::to_string(earlier->line) + ") matches every command it matches");
        } else if (MatchesEverything(rule)) {
            warn(rule.line, Who(rule) + " matches every command, so " +
                                (i + 1 < set.rules.size() ? "the rules after it and \"default\" never answer"
                                                          : "\"default\" never answers"));
        }
        CheckPlaceholders(rule.answer, rule.command.Groups(), rule.line, Who(rule), name, warnings);
    }
    CheckPlaceholders(set.fallback.answer, 0, set.fallback.line, "the default answer", name, warnings);
    return warnings;
}

std::vector<std::string> DescribeRules(const RuleSet &set, const std::string &name)
{
    std::vector<std::string> lines;
    for (const Rule &rule : set.rules) {
        std::string conditions;
        const auto add = [&conditions](const std::string &condition) {
            conditions += (conditions.empty() ? "" : ", ") + condition;
        };
        if (rule.endpoint) {
            add(std::string("server ") + EndpointName(*rule.endpoint));
        }
        if (rule.target.Type() != TextMatch::Kind::kAny) {
            add(DescribeMatch("target", rule.target));
        }
        if (rule.command.Type() != TextMatch::Kind::kAny) {
            add(DescribeMatch("command", rule.command));
        }
        lines.push_back(Printable(name + ":" + std::to_string(rule.line) + ": " + Who(rule) + ": " +
                                  (conditions.empty() ? "every command" : conditions) + " -> " +
                                  DescribeAnswer(rule.answer, rule.command.Groups())));
    }
    const std::string where = set.fallback.line != 0 ? ":" + std::to_string(set.fallback.line) + ": default"
                                                     : ": default (built in)";
    lines.push_back(Printable(name + where + " -> " + DescribeAnswer(set.fallback.answer, 0)));
    return lines;
}

} // namespace cmdlink::tools
