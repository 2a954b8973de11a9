// What --check says of rules that were read without errors: the rules that
// never answer, the rules that match every command and the placeholders of
// no meaning, and the rules as the server understood them.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "parse_rules.h"
#include "rules.h"

namespace {

using namespace cmdlink::tools;
using cmdlink::test::Parse;

// Two rules, the second on line 2, and what is said of the second.
TEST(RulesCheck, WarnsOfARuleThatAnEarlierOneLeavesNothingTo)
{
    // Each row's first and second hold the inside of a rule object without its braces, and the
    // loop below puts them after the "name". A row thus shows only the conditions under
    // comparison. line takes __LINE__, so a failure names the row and not just the loop.
    struct Case {
        int line;
        const char *first;
        const char *second;
        const char *warning; // "" for none
    };
    // The message gives the earlier rule's name and line. That line is 1 in each row because the
    // loop writes rule "a" on the first line of the text; the line of "b" belongs to the prefix,
    // which the loop adds.
    const char *const kNever =
        "rule \"b\" never answers: rule \"a\" (line 1) matches every command it matches";
    // clang-format off
    const Case cases[] = {
        {__LINE__, R"("command": "AT+CSQ")", R"("command": "AT+CSQ", "data": "x")", kNever},
        {__LINE__, R"("command": "AT+CSQ")", R"("command": "AT+CSQ", "server": "dci")", kNever},
        {__LINE__, R"("command": "AT+CSQ", "server": "at")", R"("command": "AT+CSQ", "server": "dci")", ""},
        {__LINE__, R"("command": "AT+CSQ", "server": "at")", R"("command": "AT+CSQ")", ""},
        {__LINE__, R"("command": "AT+CSQ")", R"("command": "AT+CSQ", "target": "sim")", kNever},
        {__LINE__, R"("command": "AT+CSQ", "target": "sim")", R"("command": "AT+CSQ")", ""},
        {__LINE__, R"("command": "AT+CSQ", "target": "sim")", R"("command": "AT+CSQ", "target": "modem")", ""},
        {__LINE__, R"("command": "AT+CSQ")", R"("command": "AT+CSQ?")", ""},
        // Case: the earlier rule must be at least as blind to it.
        {__LINE__, R"("command": "at+csq", "ignore_case": true)", R"("command": "AT+CSQ")", kNever},
        {__LINE__, R"("command": "at+csq", "ignore_case": true)", R"("command": "AT+Csq", "ignore_case": true)", kNever},
        {__LINE__, R"("command": "AT+CSQ")", R"("command": "AT+CSQ", "ignore_case": true)", ""},
        {__LINE__, R"("command": {"regex": "AT\\+C.*"})", R"("command": {"regex": "AT\\+C.*"})", kNever},
        {__LINE__, R"("command": {"regex": "AT\\+C.*"}, "ignore_case": true)", R"("command": {"regex": "AT\\+C.*"})", kNever},
        {__LINE__, R"("command": {"regex": "AT\\+C.*"})", R"("command": {"regex": "AT\\+C.*"}, "ignore_case": true)", ""},
        {__LINE__, R"("command": {"regex": "AT\\+C.*"})", R"("command": {"regex": "AT\\+C.+"})", ""},
        // A pattern that matches an exact text is not looked into.
        {__LINE__, R"("command": {"regex": "AT\\+C.*"})", R"("command": "AT+CSQ")", ""},
        {__LINE__, R"("command": "AT")", R"("command": {"regex": "AT"})", ""},
        // Conditions that match every text.
        {__LINE__, R"("server": "dci")", R"x("server": "dci", "command": {"regex": "X(.*)"})x", kNever},
        {__LINE__, R"("command": {"regex": "[\\s\\S]*"})", R"("command": "AT")", kNever},
        {__LINE__, R"("command": {"regex": "[\\W\\w]*?"})", R"("target": "sim", "command": {"regex": "A"})", kNever},
        {__LINE__, R"("target": {"regex": "[\\d\\D]*"})", R"("data": "x")",
         "rule \"b\" never answers: rule \"a\" (line 1) matches every command it matches"},
        {__LINE__, R"("command": {"regex": ".*"})", R"("command": "AT")", ""}, // '.' is no line end
        {__LINE__, R"("command": {"regex": "[\\s\\S]+"})", R"("command": "AT")", ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const RuleSet set = Parse(std::string("{\"rules\": [{\"name\": \"a\", ") + c.first +
                                  "},\n{\"name\": \"b\", " + c.second + "}]}");
        std::vector<std::string> expected;
        // An empty warning leaves expected empty, so such a row demands that nothing at all is
        // said of "b".
        if (*c.warning != '\0') {
            expected.push_back(std::string("t.json:2: warning: ") + c.warning);
        }
        std::vector<std::string> warnings = CheckRules(set, "t.json");
        // What is said of the first, a rule that matches every command, is not this table's.
        std::erase_if(warnings, [](const std::string &w) { return w.starts_with("t.json:1:"); });
        // Whole lists are compared, so one warning too many about "b" fails the row just as a
        // missing one does.
        EXPECT_EQ(warnings, expected);
    }
}

// The place of the rule that matches everything decides the wording: with rules behind it the
// message speaks of them and of "default", in last place of "default" alone.
TEST(RulesCheck, WarnsOfRulesThatMatchEveryCommand)
{
    const RuleSet set = Parse(R"({"rules": [
        {"command": "AT"},
        {"name": "anything", "data": "OK"},
        {"command": "ATI"},
        {"server": "at"}
    ]})");
    const std::vector<std::string> expected = {
        "t.json:3: warning: rule \"anything\" matches every command, so the rules after it and \"default\" "
        "never answer",
        "t.json:4: warning: rule 3 never answers: rule \"anything\" (line 3) matches every command it matches",
        "t.json:5: warning: rule 4 never answers: rule \"anything\" (line 3) matches every command it matches",
    };
    EXPECT_EQ(CheckRules(set, "t.json"), expected);

    // Here the last rule does have a condition, but its target pattern matches every text, which
    // counts the same as having none.
    const RuleSet last = Parse(R"({"rules": [{"command": "AT"},
        {"name": "the rest", "target": {"regex": "[\\s\\S]*"}}]})");
    EXPECT_EQ(
        CheckRules(last, "t.json"),
        std::vector<std::string>{"t.json:2: warning: rule \"the rest\" matches every command, so \"default\" "
                                 "never answers"});
    // A rule for one socket leaves the other to the default.
    EXPECT_EQ(CheckRules(Parse(R"({"rules": [{"server": "dci"}]})"), "t.json"), std::vector<std::string>{});
}

// Which placeholders have a meaning depends on the rule: {command} and {target} do in each, a
// number only if the command's pattern has that many groups. So {1} passes in "known" but is
// warned of in "no pattern" and in the default answer.
TEST(RulesCheck, WarnsOfPlaceholdersOfNoMeaningOnceEach)
{
    const RuleSet set = Parse(R"x({"rules": [
        {"name": "known", "command": {"regex": "AT\\+X=(\\d)(\\d)"},
         "data": "{command} {target} {1} {2} {} { 1} {\"a\": 1} {{1}}"},
        {"name": "unknown", "command": {"regex": "AT\\+Y=(\\d)"},
         "data": "{cmd} {2} {0} {01} {cmd} {2}"},
        {"name": "no pattern", "command": "AT+Z",
         "data": "{1}"},
        {"name": "no data", "command": "AT+W"}
    ],
    "default": {
      "data": "{Command} {1}"}})x");
    // The pattern of "unknown" has one group, so {2} lies beyond it; {0} is no group, and {01} is
    // not taken for {1}. {Command} shows that names are compared with their case. The list of
    // known names ends in {1} only where there is a group to fill it.
    const std::vector<std::string> expected = {
        "t.json:5: warning: rule \"unknown\": unknown placeholder {cmd} in \"data\", sent as it is (known: "
        "{command}, {target} and {1})",
        "t.json:5: warning: rule \"unknown\": unknown placeholder {2} in \"data\", sent as it is (known: "
        "{command}, {target} and {1})",
        "t.json:5: warning: rule \"unknown\": unknown placeholder {0} in \"data\", sent as it is (known: "
        "{command}, {target} and {1})",
        "t.json:5: warning: rule \"unknown\": unknown placeholder {01} in \"data\", sent as it is (known: "
        "{command}, {target} and {1})",
        "t.json:7: warning: rule \"no pattern\": unknown placeholder {1} in \"data\", sent as it is (known: "
        "{command} and {target})",
        "t.json:11: warning: the default answer: unknown placeholder {Command} in \"data\", sent as it is "
        "(known: {command} and {target})",
        "t.json:11: warning: the default answer: unknown placeholder {1} in \"data\", sent as it is (known: "
        "{command} and {target})",
    };
    // The order counts as well: by rule, within a rule by first appearance in the data, and the
    // default answer last.
    EXPECT_EQ(CheckRules(set, "t.json"), expected);
    // Binary data are bytes, with no placeholders to warn of.
    EXPECT_EQ(CheckRules(Parse(R"({"rules": [{"command": "AT", "data_hex": "7b636d647d"}]})"), "t.json"),
              std::vector<std::string>{});
}

// This ties the two rules files to the checks above: a rule put behind one that covers it, or a
// mistyped placeholder, fails here without a change to the tests.
TEST(RulesCheck, ShippedAndTestRulesDrawNoWarning)
{
    auto shipped = LoadRules(CMDLINK_DEFAULT_RULES_FILE);
    // The streamed std::get<std::string> runs only when the assertion fails, which is when the
    // variant does hold the message. On success it would throw. ASSERT also leaves the test, so
    // the std::get<RuleSet> that follows cannot throw either.
    ASSERT_TRUE(std::holds_alternative<RuleSet>(shipped)) << std::get<std::string>(shipped);
    EXPECT_EQ(CheckRules(std::get<RuleSet>(shipped), "modem.json"), std::vector<std::string>{});
    auto e2e = LoadRules(CMDLINK_E2E_RULES_FILE);
    ASSERT_TRUE(std::holds_alternative<RuleSet>(e2e)) << std::get<std::string>(e2e);
    EXPECT_EQ(CheckRules(std::get<RuleSet>(e2e), "e2e_rules.json"), std::vector<std::string>{});
}

// The listing shows the values in force, with defaults filled in: no "status" reads as ok, data
// without a "road" as buffer, and neither data nor road as none, as in rule 2. The file's
// "ignore_case" shows up at the rules that compare a command, but not at "full", which sets it to
// false.
TEST(RulesCheck, ListsTheRulesAsUnderstood)
{
    // The %s in the last rule is a marker for the long hex text put in below. In "full", {9} has
    // no group behind it, so the listing must leave it out of what it says is replaced.
    std::string text = R"x({"ignore_case": true, "rules": [
        {"name": "full", "server": "dci", "target": "modem", "command": {"regex": "AT\\+X=(\\d+)"},
         "ignore_case": false, "status": 7, "data": "x{1}{command}{9}", "road": "file", "data_len": 4294967295,
         "is_send_data": 9, "transmission_mode": 0, "path": "/tmp/p", "delay_ms": 250,
         "fault": {"pieces": 4, "pause_ms": 30}},
        {"command": "at", "status": "not-set", "fault": {"truncate": 100}},
        {"name": "long", "data": "0123456789012345678901234567890123456789012345678901234567890123456789",
         "fault": "close"},
        {"name": "hex", "data_hex": "0D0A ff00 7b317d"},
        {"name": "base64", "command": {"regex": "AT(.)"}, "data_base64": "ew==", "road": "file"},
        {"name": "long hex", "data_hex": "%s"}
    ],
    "default": {"status": "fail", "data": "ERROR\r\n"}})x";
    // One byte more than the 60 that are shown, so the listing cuts it after 120 digits. Rule
    // "long" meets the same limit with 70 characters.
    const std::string longHex(122, 'f'); // 61 bytes
    // replace throws std::out_of_range if find does not meet the marker, so the %s must stay in
    // the text.
    const RuleSet set = Parse(text.replace(text.find("%s"), 2, longHex));
    // The pattern is shown quoted, with each backslash doubled. Hex data come out in one form
    // however they were spaced or cased: "0D0A ff00 7b317d" is listed as 0d0aff007b317d.
    const std::vector<std::string> expected = {
        "t.json:2: rule \"full\": server dci, target \"modem\", command regex \"AT\\\\+X=(\\\\d+)\" -> status 7, "
        "file, data \"x{1}{command}{9}\" (replacing {1}, {command}), data_len 4294967295, is_send_data 9, "
        "transmission_mode 0, path \"/tmp/p\", delay 250 ms, fault 4 pieces 30 ms apart",
        "t.json:6: rule 2: command \"at\" ignoring case -> status not-set, none, fault truncate to 100 bytes",
        "t.json:7: rule \"long\": every command -> status ok, buffer, data "
        "\"012345678901234567890123456789012345678901234567890123456789\"... (70 bytes), fault close",
        // Binary data in the form the file gave them, as many bytes as of
        // a text.
        "t.json:9: rule \"hex\": every command -> status ok, buffer, data_hex \"0d0aff007b317d\" (7 bytes)",
        "t.json:10: rule \"base64\": command regex \"AT(.)\" ignoring case -> status ok, file, data_base64 \"ew==\" "
        "(1 byte)",
        "t.json:11: rule \"long hex\": every command -> status ok, buffer, data_hex \"" +
            longHex.substr(0, 120) + "...\" (61 bytes)",
        "t.json:13: default -> status fail, buffer, data \"ERROR\\r\\n\"",
    };
    // A default from the file carries its line, 13 here. The built-in one has no place in the
    // file, so its prefix is the file name alone.
    EXPECT_EQ(DescribeRules(set, "t.json"), expected);
    // Without a "default", the built-in one.
    EXPECT_EQ(DescribeRules(Parse(R"({"rules": []})"), "t.json"),
              std::vector<std::string>{"t.json: default (built in) -> status fail, buffer, data \"ERROR\""});
}

} // namespace
