/*
 * Decides which rule answers a command and supplies the text matching behind that choice.
 * RuleSet::Match tries the rules in order through TextMatch, which accepts everything, compares an
 * exact text or runs an RE2 expression. Regex builds such an expression, using Translation to keep
 * '.' and brackets to their ECMAScript meaning or to refuse the pattern. Captures, ReadPlaceholder
 * and GroupsUsed deal with the groups of a match and the {...} words that refer to them.
 * SharedRules lets a new set replace the old one while other threads still answer from it.
 */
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
    // Each round takes one unit (a quoted run, an escape, a bracket expression or a single
    // character) and copies it unchanged, except for a bare '.'. So a.\.[.] becomes a[^\n\r]\.[.],
    // with the first dot alone replaced. After a refusal the rewritten text is incomplete, so
    // Refusal has to be looked at first.
    explicit Translation(std::string_view pattern) : pattern_(pattern)
    {
        size_t i = 0;
        while (i < pattern_.size() && refusal_.empty()) {
            size_t next = i + 1;
            // Has to come before the general escape branch, which would step over the \Q alone and
            // then rewrite dots that are meant literally. Without a \E the quoting runs to the end
            // of the pattern.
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
        // Skipped first so that a ']' right after the '^' is refused as well.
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
                // Jumping over the whole class name keeps its ']' from ending the brackets too
                // early: in [[:alpha:].] the dot would then look like an operator. Without a later
                // ":]" the '[' is an ordinary member and one step is enough.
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

// A bad pattern still yields an object; the caller has to ask ok() before matching with it.
std::unique_ptr<const re2::RE2> Compile(const std::string &pattern, bool ignoreCase)
{
    re2::RE2::Options options;
    // In Latin-1 one byte is one character, so invalid UTF-8 can be matched, and a repeat count
    // such as {3} counts bytes.
    options.set_encoding(re2::RE2::Options::EncodingLatin1); // bytes, as the record's texts are
    options.set_case_sensitive(!ignoreCase);
    options.set_log_errors(false);
    return std::make_unique<const re2::RE2>(pattern, options);
}

// Patterns that match every text: a class and its complement, repeated
// (greedily or lazily).
bool IsEverythingPattern(std::string_view pattern)
{
    // Drops the '?' alone, so that a lazy [\s\S]*? compares equal to its greedy form. A plain .*
    // is not in the list, because a dot does not match line breaks here.
    if (pattern.ends_with("*?")) {
        pattern.remove_suffix(1);
    }
    for (const std::string_view any :
         {"[\\s\\S]*", "[\\S\\s]*", "[\\d\\D]*", "[\\D\\d]*", "[\\w\\W]*", "[\\W\\w]*"}) {
        if (pattern == any) {
            return true;
        }
    }
    return false;
}

// RE2's reason, and what the most likely ECMAScript habits run into.
std::string Re2Refusal(const re2::RE2 &regex)
{
    std::string reason = regex.error();
    const std::string &arg = regex.error_arg();
    // RE2 reports \1 as a bad escape, with the escape itself in arg. \0 is left out because it is
    // not a backreference.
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

const char *DataKey(DataForm form)
{
    switch (form) {
    case DataForm::kText:
        return "data";
    case DataForm::kHex:
        return "data_hex";
    case DataForm::kBase64:
        return "data_base64";
    }
    return "?";
}

// Without ignoreCase no expression is built, and Matches takes the null regex_ as the sign to
// compare bytes. With it, QuoteMeta escapes the operators, so the '+' of "AT+CSQ" stays a plus
// sign while RE2 ignores case. The text is moved last, after QuoteMeta has read it.
TextMatch TextMatch::Exact(std::string text, bool ignoreCase)
{
    TextMatch match;
    match.kind_ = Kind::kExact;
    match.ignoreCase_ = ignoreCase;
    if (ignoreCase) {
        match.regex_ = Compile(re2::RE2::QuoteMeta(text), true);
    }
    match.text_ = std::move(text);
    return match;
}

std::variant<TextMatch, std::string> TextMatch::Regex(const std::string &pattern, bool ignoreCase)
{
    // The pattern as written is compiled first, so that a refusal quotes
    // what the rules file says.
    auto written = Compile(pattern, ignoreCase);
    if (!written->ok()) {
        return Re2Refusal(*written);
    }
    const Translation translation(pattern);
    if (!translation.Refusal().empty()) {
        return translation.Refusal();
    }
    const std::string &rewritten = translation.Rewritten();
    // A pattern that needed no rewriting keeps the expression already compiled; otherwise the new
    // text is compiled, and checked on its own below.
    auto regex = rewritten == pattern ? std::move(written) : Compile(rewritten, ignoreCase);
    if (!regex->ok()) {
        return Re2Refusal(*regex);
    }
    TextMatch match;
    match.kind_ = Kind::kRegex;
    match.ignoreCase_ = ignoreCase;
    match.regex_ = std::move(regex);
    // Keeps the pattern as written, not as rewritten, since MatchesEverything compares it with a
    // list of spellings.
    match.text_ = pattern;
    return match;
}

bool TextMatch::Matches(std::string_view text) const
{
    switch (kind_) {
    case Kind::kAny:
        return true;
    case Kind::kExact:
        // FullMatch has to cover the whole text: the pattern AT does not match "AT+CSQ".
        return regex_ ? re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *regex_)
                      : text == text_;
    case Kind::kRegex:
        return re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *regex_);
    }
    return false;
}

std::vector<std::string> TextMatch::Captures(std::string_view text, int count) const
{
    // Groups returns 0 for the kinds other than kRegex, so these leave before regex_, which may be
    // null, is used. The result can therefore be shorter than the count asked for.
    count = std::min(count, Groups());
    if (count <= 0) {
        return {};
    }
    // RE2 puts the whole match in piece 0, hence the extra element and the i + 1 below. A group
    // that took no part gives an empty string: (\d+)(,.*)? on "12" yields "12" and "". If nothing
    // matches, the strings all stay empty.
    std::vector<re2::StringPiece> pieces(static_cast<size_t>(count) + 1);
    std::vector<std::string> captured(static_cast<size_t>(count));
    if (regex_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), re2::RE2::ANCHOR_BOTH,
                      pieces.data(), count + 1)) {
        for (size_t i = 0; i < captured.size(); ++i) {
            captured[i].assign(pieces[i + 1].data(), pieces[i + 1].size());
        }
    }
    return captured;
}

int TextMatch::Groups() const
{
    return kind_ == Kind::kRegex ? regex_->NumberOfCapturingGroups() : 0;
}

// True is certain, false is not: (a|[^a])* also matches every text but is not recognised.
bool TextMatch::MatchesEverything() const
{
    return kind_ == Kind::kAny || (kind_ == Kind::kRegex && IsEverythingPattern(text_));
}

// Reads a placeholder at the very start of text, and length covers its braces: "{12}ab" gives
// group 12 and length 4. When no well-formed {word} stands there, the result is a Placeholder as
// default-constructed.
Placeholder ReadPlaceholder(std::string_view text)
{
    Placeholder placeholder;
    if (text.empty() || text[0] != '{') {
        return placeholder;
    }
    size_t end = 1;
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_')) {
        ++end;
    }
    // Turns down "{}", a brace that is not closed, and one closed after other characters, such as
    // {"a"}, so JSON in an answer is not taken for placeholders.
    if (end == 1 || end == text.size() || text[end] != '}') {
        return placeholder;
    }
    const std::string_view word = text.substr(1, end - 1);
    placeholder.length = end + 1;
    // Group numbers beyond any pattern's reach stay unknown words.
    constexpr size_t kMostDigits = 6;
    if (word == "command") {
        placeholder.kind = Placeholder::Kind::kCommand;
    } else if (word == "target") {
        placeholder.kind = Placeholder::Kind::kTarget;
    } else if (word[0] != '0' && word.size() <= kMostDigits &&
               std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        placeholder.kind = Placeholder::Kind::kGroup;
        for (const char c : word) {
            // At most six digits get here, so the largest number is 999999 and an int cannot
            // overflow.
            placeholder.group = placeholder.group * 10 + (c - '0');
        }
    } else {
        placeholder.kind = Placeholder::Kind::kUnknown;
    }
    return placeholder;
}

// The highest group number that data refers to, leaving out those beyond groups: "{1} {3} {9}"
// with 4 groups gives 3. The search goes on one past each brace, not past the placeholder, so the
// {1} in "{{1}" is found.
int GroupsUsed(std::string_view data, int groups)
{
    int used = 0;
    for (size_t brace = data.find('{'); brace != std::string_view::npos; brace = data.find('{', brace + 1)) {
        const Placeholder placeholder = ReadPlaceholder(data.substr(brace));
        if (placeholder.kind == Placeholder::Kind::kGroup && placeholder.group <= groups) {
            used = std::max(used, placeholder.group);
        }
    }
    return used;
}

// The position in rules is the priority, so a broad rule hides the ones behind it. A rule without
// an endpoint serves both. The reference points into this set, so the caller has to keep the set
// alive while using it.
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

// Copies the pointer under the lock. The copy keeps its set alive across a Replace, so a caller
// that holds on to it works with one consistent set.
std::shared_ptr<const RuleSet> SharedRules::Get() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return rules_;
}

void SharedRules::Replace(std::shared_ptr<const RuleSet> rules)
{
    // The old set is released outside the lock: freeing its expressions
    // holds up no worker.
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The swap leaves the old set in the parameter, which outlives the inner scope and with it
        // the lock.
        rules_.swap(rules);
    }
}

} // namespace cmdlink::tools
