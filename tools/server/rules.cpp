#include "rules.h"

namespace cmdlink::tools {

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

TextMatch TextMatch::Regex(std::string pattern)
{
    TextMatch match;
    match.kind_ = Kind::kRegex;
    match.regex_ = std::regex(pattern, std::regex::ECMAScript);
    match.text_ = std::move(pattern);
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
        return std::regex_match(text.begin(), text.end(), regex_);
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
