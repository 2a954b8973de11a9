// Rules texts that a test means to be valid, for the rules' unit tests.
#ifndef CMDLINK_TESTS_TOOLS_PARSE_RULES_H
#define CMDLINK_TESTS_TOOLS_PARSE_RULES_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include "rules.h"

namespace cmdlink::test {

// The rules of text (named t.json in messages); a refusal fails the test.
inline tools::RuleSet Parse(const std::string &text)
{
    auto parsed = tools::ParseRules(text, "t.json");
    if (auto *error = std::get_if<std::string>(&parsed)) {
        ADD_FAILURE() << *error;
        return {};
    }
    return std::get<tools::RuleSet>(std::move(parsed));
}

} // namespace cmdlink::test

#endif
