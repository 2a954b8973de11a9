#include "rules.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>

namespace cmdlink::tools {

namespace {

// A pattern as RE2 is to read it: with each '.' that is an operator (not
// escaped, not inside brackets or \Q...\E) turned into [^\n\r], since RE2's
// '.' matches '\r' where ECMAScript's did not. Or why it cannot be: bracket
// expressions that the two dialects read differently.
class Translation {
public:
    explicit Translation(std::string_view pattern) : pattern_(pattern)
    {
        size_t i = 0;
        while (i < pattern_.size() && refusal_.empty()) {
            size_t next = i + 1;
            if (pattern_.substr(i, 2) == "\\Q") {
                const size_t end = pattern_.find("\\E", i + 2);
                next = end == std::string_view::npos ? pattern_.size() : end + 2;
            } else if (pattern_[i] == '\\') {
                next = std::min(pattern_.size(), i + 2);
            } else if (pattern_[i] == '[') {
                next = BracketEnd(i);
            } else if (pattern_[i] == '.') {
                rewritten_ += "[^\\n\\r]";
                i = next;
                continue;
            }
            rewritten_.append(pattern_.substr(i, next - i));
            i = next;
        }
    }

    const std::string &Rewritten() const { return rewritten_; }
    const std::string &Refusal() const { return refusal_; }

private:
    // One past the ']' that closes the bracket expression opening at open,
    // read as RE2 reads it: a backslash escapes the next character, and "[:"
    // starts a class name when a ":]" follows anywhere later.
    size_t BracketEnd(size_t open)
    {
        size_t i = open + 1;
        if (i < pattern_.size() && pattern_[i] == '^') {
            ++i;
        }
        if (i < pattern_.size() && pattern_[i] == ']') {
            refusal_ = "a ']' first in brackets is a member in RE2 but closes them in ECMAScript; write \\]";
            return pattern_.size();
        }
        while (i < pattern_.size()) {
            const std::string_view two = pattern_.substr(i, 2);
            if (pattern_[i] == '\\') {
                i += 2;
            } else if (two == "[." || two == "[=") {
                refusal_ = "RE2 has no collating elements ([.x.] or [=x=]); write \\[ for a '['";
                return pattern_.size();
            } else if (two == "[:") {
                const size_t close = pattern_.find(":]", i + 2);
                i = close == std::string_view::npos ? i + 1 : close + 2;
            } else if (pattern_[i] == ']') {
                return i + 1;
            } else {
                ++i;
            }
        }
        return pattern_.size();
    }

    std::string_view pattern_;
    std::string rewritten_;
    std::string refusal_;
};

std::unique_ptr<const re2::RE2> Compile(const std::string &pattern)
{
    re2::RE2::Options options;
    options.set_encoding(re2::RE2::Options::EncodingLatin1); // bytes, as the record's texts are
    options.set_log_errors(false);
    return std::make_unique<const re2::RE2>(pattern, options);
}

// RE2's reason, and what the most likely ECMAScript habits run into.
std::string Re2Refusal(const re2::RE2 &regex)
{
    std::string reason = regex.error();
    const std::string &arg = regex.error_arg();
    if (regex.error_code() == re2::RE2::ErrorBadEscape && arg.size() == 2 &&
        std::isdigit(static_cast<unsigned char>(arg[1])) != 0 && arg[1] != '0') {
        reason += " (RE2 has no backreferences)";
    } else if (regex.error_code() == re2::RE2::ErrorBadPerlOp && (arg == "(?=" || arg == "(?!")) {
        reason += " (RE2 has no lookahead)";
    } else if (regex.error_code() == re2::RE2::ErrorBadPerlOp && arg == "(?<") {
        reason += " (RE2 has no lookbehind; a named group is (?P<name>...))";
    }
    return reason;
}

} // namespace

const char *EndpointName(Endpoint endpoint)
{
    return endpoint == Endpoint::kAt ? "at" : "dci";
}

const char *RoadName(Road road)
{
    switch (road) {
    case Road::kNone:
        return "none";
    case Road::kBuffer:
        return "buffer";
    case Road::kFile:
        return "file";
    }
    return "?";
}

TextMatch TextMatch::Exact(std::string text)
{
    TextMatch match;
    match.kind_ = Kind::kExact;
    match.text_ = std::move(text);
    return match;
}

std::variant<TextMatch, std::string> TextMatch::Regex(const std::string &pattern)
{
    // The pattern as written is compiled first, so that a refusal quotes
    // what the rules file says.
    auto written = Compile(pattern);
    if (!written->ok()) {
        return Re2Refusal(*written);
    }
    const Translation translation(pattern);
    if (!translation.Refusal().empty()) {
        return translation.Refusal();
    }
    const std::string &rewritten = translation.Rewritten();
    auto regex = rewritten == pattern ? std::move(written) : Compile(rewritten);
    if (!regex->ok()) {
        return Re2Refusal(*regex);
    }
    TextMatch match;
    match.kind_ = Kind::kRegex;
    match.regex_ = std::move(regex);
    match.text_ = pattern;
    return match;
}

bool TextMatch::Matches(std::string_view text) const
{
    switch (kind_) {
    case Kind::kAny:
        return true;
    case Kind::kExact:
        return text == text_;
    case Kind::kRegex:
        return re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *regex_);
    }
    return false;
}

const Rule &RuleSet::Match(Endpoint endpoint, std::string_view target, std::string_view command) const
{
    for (const Rule &rule : rules) {
        if ((!rule.endpoint || *rule.endpoint == endpoint) && rule.target.Matches(target) &&
            rule.command.Matches(command)) {
            return rule;
        }
    }
    return fallback;
}

} // namespace cmdlink::tools
