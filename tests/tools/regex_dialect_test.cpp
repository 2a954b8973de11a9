// The rules' regular expressions are RE2's now; the rules were written for
// ECMAScript ones (std::regex_match). Every pattern in the shipped and the
// test rules files, and the constructs around them, must still accept
// exactly the texts it accepted, and what RE2 cannot do is refused with the
// file's line, never taken to mean something else.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "rules.h"

namespace {

using namespace cmdlink::tools;

struct RulesTexts {
    std::set<std::string> patterns;
    std::set<std::string> commands; // the exact ones, as texts to try
};

// The rules files of the tree: examples/rules/ and everything under tests/.
RulesTexts TextsOfRulesFiles()
{
    namespace fs = std::filesystem;
    const fs::path root = CMDLINK_SOURCE_DIR;
    std::vector<fs::path> files;
    for (const fs::path &dir : {root / "examples" / "rules", root / "tests"}) {
        for (const auto &entry : fs::recursive_directory_iterator(dir)) {
            if (entry.is_regular_file() && entry.path().extension() == ".json") {
                files.push_back(entry.path());
            }
        }
    }
    RulesTexts texts;
    for (const fs::path &file : files) {
        std::ifstream in(file);
        const nlohmann::json doc = nlohmann::json::parse(in);
        for (const nlohmann::json &rule : doc.value("rules", nlohmann::json::array())) {
            for (const char *key : {"target", "command"}) {
                if (!rule.contains(key)) {
                    continue;
                }
                const nlohmann::json &match = rule[key];
                if (match.is_string()) {
                    texts.commands.insert(match.get<std::string>());
                } else {
                    texts.patterns.insert(match["regex"].get<std::string>());
                }
            }
        }
    }
    return texts;
}

TEST(RegexDialect, PatternsAcceptWhatTheirECMAScriptReadingAccepted)
{
    RulesTexts texts = TextsOfRulesFiles();
    ASSERT_GE(texts.patterns.size(), 8u); // the files were found and read
    // Patterns of the tests' inline rules, and the constructs where the two
    // dialects could part: '.' and line ends, brackets that hold '.' or ']',
    // class names, alternatives that only a full match tells apart, lazy
    // and nested repetition, anchors and word boundaries.
    for (const char *pattern : {
             "LOAD-B .*",
             "TSAN-F .*",
             "a.c",
             "[.]x",
             "\\.",
             ".*",
             "[\\]a]+",
             "[^\\]a]+",
             "[\\].]+",
             "[[:digit:]]+",
             "[[:alpha:].]+",
             "[^\\n]+",
             "a|ab",
             "(a|ab)(c|bcd)",
             "\\d{2,3}",
             "x*?y",
             "(?:ab)+",
             "\\w+ \\w+",
             "\\bAT\\b.*",
             "^AT$",
             "AT\\+CMGS=(\\d+,?)+",
             "X((((((((((A))))))))))*",
             "(\\.|[^.])*",
             "[a-c.]*\\.?",
         }) {
        texts.patterns.insert(pattern);
    }
    std::vector<std::string> probes = {
        "",
        "a",
        "ab",
        "abc",
        "abcd",
        "a.c",
        "a\rc",
        "a\nc",
        "ac",
        ".x",
        "xx",
        "]a]",
        "a]",
        "]",
        "12",
        "123",
        "1234",
        "1a.",
        "abab",
        "xxy",
        "AT",
        "AT AT",
        "AT+",
        "AT+CPIN=1234",
        "AT+CPIN=",
        "AT+CGMI",
        "AT+GMI",
        "AT+CCGMI",
        "AT+CFUN=1",
        "AT+CFUN=1,0",
        "AT+CFUN=1,",
        "AT+CFUN=3",
        "AT+CMGS=1,2,3",
        "AT+CMGS=,",
        "ECHO",
        "ECHO ",
        "ECHO a b",
        "ECHO \xff\x80",
        "ECHO \t",
        "XAAA",
        "X",
        "LOAD-B p0 t1 i2 aa",
        "TSAN-F x",
    };
    probes.insert(probes.end(), texts.commands.begin(), texts.commands.end());
    const size_t bases = probes.size();
    for (size_t i = 0; i < bases; ++i) {
        for (const std::string &variant :
             {probes[i] + "\r", probes[i] + "\n", "x" + probes[i], probes[i] + "x"}) {
            probes.push_back(variant);
        }
    }
    for (const std::string &pattern : texts.patterns) {
        SCOPED_TRACE(pattern);
        auto compiled = TextMatch::Regex(pattern);
        ASSERT_TRUE(std::holds_alternative<TextMatch>(compiled)) << std::get<std::string>(compiled);
        const TextMatch &match = std::get<TextMatch>(compiled);
        const std::regex ecmascript(pattern, std::regex::ECMAScript);
        for (const std::string &probe : probes) {
            EXPECT_EQ(match.Matches(probe), std::regex_match(probe, ecmascript)) << '"' << probe << '"';
        }
    }
}

TEST(RegexDialect, RefusesWhatRE2CannotDoWithLineAndReason)
{
    struct Case {
        int line;
        const char *pattern; // as JSON text
        const char *reason;
    };
    const Case cases[] = {
        {__LINE__, R"((a)\\1)", "invalid escape sequence: \\1 (RE2 has no backreferences)"},
        {__LINE__, R"(AT(?=\\+))", "invalid perl operator: (?= (RE2 has no lookahead)"},
        {__LINE__, R"(AT(?!\\+))", "invalid perl operator: (?! (RE2 has no lookahead)"},
        {__LINE__, R"((?<=AT)\\+)",
         "invalid perl operator: (?< (RE2 has no lookbehind; a named group is (?P<name>...))"},
        {__LINE__, R"(AT\\+C[)", "missing ]: ["},
        {__LINE__, R"(a**)", "bad repetition operator: **"},
        {__LINE__, R"(a{1001})", "invalid repetition size: {1001}"},
        {__LINE__, R"(\\u0041)", "invalid escape sequence: \\u"},
        {__LINE__, R"(x\\)", "trailing \\"},
        // Brackets that the two dialects read differently.
        {__LINE__, R"([]a]+)",
         "a ']' first in brackets is a member in RE2 but closes them in ECMAScript; write \\]"},
        {__LINE__, R"([^]a])",
         "a ']' first in brackets is a member in RE2 but closes them in ECMAScript; write \\]"},
        {__LINE__, R"([[.a.]])", "RE2 has no collating elements ([.x.] or [=x=]); write \\[ for a '['"},
        {__LINE__, R"(x[[=a=]b])", "RE2 has no collating elements ([.x.] or [=x=]); write \\[ for a '['"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text =
            std::string("{\"rules\": [\n {\"name\": \"pin\",\n  \"command\": {\"regex\": \"") + c.pattern +
            "\"}}]}";
        auto parsed = ParseRules(text, "t.json");
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_EQ(std::get<std::string>(parsed),
                  std::string("t.json:3: rule \"pin\": invalid regular expression for \"command\": ") +
                      c.reason);
    }
}

} // namespace
