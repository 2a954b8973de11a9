// The emulator's rules files: refused with the right line and reason,
// read into the right answers, matched in order.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "byte_texts.h"
#include "parse_rules.h"
#include "rules.h"

namespace {

using namespace cmdlink::tools;
using cmdlink::test::Parse;

TEST(RulesFile, RefusesWithLineAndReason)
{
    struct Case {
        int line;
        // A std::string because some rows are put together at run time, such as the 258-byte path
        // or the 100 nested arrays.
        std::string text;
        const char *error;
    };
    // Many rows sit one step past a limit: a status of 2147483648, a data_len of 4294967296, a
    // truncate of 18744. The oversized hex row has 18438 zeros and two more digits, which makes
    // 9220 bytes for 9219 places. For the suggestions, "raod" is one swap away from "road" and
    // gets it, while "delay" needs three insertions to become "delay_ms", more than the two that a
    // quarter of eight letters allows, and gets the list of keys instead. Where a text has two
    // unknown keys, the first is the one expected.
    const Case cases[] = {
        {__LINE__, "",
         "t.json:1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {__LINE__, "{\"rules\": [\n{\"command\": \"AT\"\n\"data\": \"x\"}]}",
         "t.json:3: syntax error while parsing object - unexpected string literal; expected '}'"},
        {__LINE__, "{\"rules\": [\n{\"delay_ms\": 1},\n{\"status\": 2147483E648}]}",
         "t.json:3: number overflow parsing '2147483E648'"},
        {__LINE__, "[]", "t.json:1: the rules file must hold one object with a \"rules\" array"},
        {__LINE__, "{}", "t.json:1: \"rules\" must be an array of rule objects"},
        {__LINE__, "{\n\"rules\": {}}", "t.json:2: \"rules\" must be an array of rule objects"},
        {__LINE__, "{\"rules\": [],\n\"rule\": []}",
         "t.json:2: the rules file: \"rule\": unknown key; did you mean \"rules\"?"},
        {__LINE__, "{\"rules\": [],\n\"defaults\": {}, \"x\": 1}",
         "t.json:2: the rules file: \"defaults\": unknown key; did you mean \"default\"?"},
        {__LINE__, "{\"rules\": [],\n\"Rules\": []}",
         "t.json:2: the rules file: \"Rules\": unknown key; did you mean \"rules\"?"},
        {__LINE__, "{\"rules\": [],\n\"regulations\": []}",
         "t.json:2: the rules file: \"regulations\": unknown key (known keys: rules, default, comment, ignore_case)"},
        {__LINE__, "{\"rules\": [\n 7]}", "t.json:2: rule 1 must be an object"},
        {__LINE__, "{\"rules\": [{},\n {\"comand\": \"AT\"}]}",
         "t.json:2: rule 2: \"comand\": unknown key; did you mean \"command\"?"},
        // Nearest by insertions, deletions, changes and swaps of two
        // neighbours, at most a quarter of the known key's length (one
        // always); the first of equals.
        {__LINE__, "{\"rules\": [{\"raod\": \"file\"}]}",
         "t.json:1: rule 1: \"raod\": unknown key; did you mean \"road\"?"},
        {__LINE__, "{\"rules\": [{\"transmision_mod\": 1}]}",
         "t.json:1: rule 1: \"transmision_mod\": unknown key; did you mean \"transmission_mode\"?"},
        {__LINE__, "{\"rules\": [{\"data-hex\": \"00\"}]}",
         "t.json:1: rule 1: \"data-hex\": unknown key; did you mean \"data_hex\"?"},
        {__LINE__, "{\"rules\": [{\"dat\": \"x\"}]}",
         "t.json:1: rule 1: \"dat\": unknown key; did you mean \"data\"?"},
        {__LINE__, "{\"rules\": [{\"delay\": 5}]}",
         "t.json:1: rule 1: \"delay\": unknown key (known keys: name, server, target, command, ignore_case, comment, "
         "status, data, data_hex, data_base64, road, data_len, is_send_data, transmission_mode, path, delay_ms, "
         "fault)"},
        {__LINE__, "{\"rules\": [{\"name\": \"csq\",\n \"command\": \"AT\",\n \"command\": \"ATI\"}]}",
         "t.json:3: duplicate key \"command\""},
        {__LINE__, "{\"rules\": [{\"name\": 5}]}", "t.json:1: rule 1: \"name\" must be a text"},
        {__LINE__, "{\"rules\": [{\"name\": \"x\",\n\"server\": \"ims\"}]}",
         "t.json:2: rule \"x\": \"server\" must be \"at\" or \"dci\""},
        {__LINE__, "{\"rules\": [{\"command\":\n {\"regex\": \"(AT\"}}]}",
         "t.json:2: rule 1: invalid regular expression for \"command\": missing ): (AT"},
        {__LINE__, "{\"rules\": [{\"target\": {\"regexp\": \"a\"}}]}",
         "t.json:1: rule 1: \"target\" must be a text or {\"regex\": \"...\"}"},
        {__LINE__, "{\"rules\": [{\"status\": \"okay\"}]}",
         "t.json:1: rule 1: \"status\" must be \"ok\", \"fail\", \"not-set\" or a 32-bit integer"},
        {__LINE__, "{\"rules\": [{\"status\": 2147483648}]}",
         "t.json:1: rule 1: \"status\" must be \"ok\", \"fail\", \"not-set\" or a 32-bit integer"},
        {__LINE__, "{\"rules\": [{\"road\": \"mail\"}]}",
         "t.json:1: rule 1: \"road\" must be \"buffer\", \"file\" or \"none\""},
        {__LINE__, "{\"rules\": [{\"data\": \"x\", \"road\": \"none\"}]}",
         "t.json:1: rule 1: data given but \"road\" is \"none\""},
        {__LINE__, "{\"rules\": [{\"data_len\": 4294967296}]}",
         "t.json:1: rule 1: \"data_len\" must be an integer from -2147483648 to 4294967295"},
        {__LINE__, "{\"rules\": [{\"delay_ms\": -1}]}",
         "t.json:1: rule 1: \"delay_ms\" must be an integer from 0 to 600000"},
        {__LINE__, "{\"rules\": [{\"delay_ms\": 1.5}]}",
         "t.json:1: rule 1: \"delay_ms\" must be an integer from 0 to 600000"},
        {__LINE__, "{\"rules\": [{\"fault\": \"crash\"}]}",
         "t.json:1: rule 1: \"fault\" must be \"close\", {\"pieces\": N, \"pause_ms\": MS} or {\"truncate\": BYTES}"},
        {__LINE__, "{\"rules\": [{\"fault\": {\"pieces\": 1}}]}",
         "t.json:1: rule 1: \"pieces\" must be an integer from 2 to 18744"},
        {__LINE__, "{\"rules\": [{\"fault\": {\"truncate\": 18744}}]}",
         "t.json:1: rule 1: \"truncate\" must be an integer from 0 to 18743"},
        {__LINE__, "{\"rules\": [{\"fault\": {\"truncate\": 8,\n \"pause_ms\": 1}}]}",
         "t.json:2: rule 1's fault: \"pause_ms\": unknown key (known keys: truncate)"},
        {__LINE__, "{\"rules\": [{\"path\": \"" + std::string(258, 'p') + "\"}]}",
         "t.json:1: rule 1: \"path\" is longer than the record's 257-byte field"},
        {__LINE__, "{\"rules\": [],\n\"default\": {\"command\": \"AT\"}}",
         "t.json:2: the default answer: \"command\": unknown key (known keys: comment, status, data, data_hex, "
         "data_base64, road, data_len, is_send_data, transmission_mode, path, delay_ms, fault)"},
        {__LINE__, "{\"rules\": [],\n\"default\": \"fail\"}", "t.json:2: \"default\" must be an object"},
        {__LINE__, std::string(100, '[') + std::string(100, ']'), "t.json:1: nesting deeper than 64 levels"},

        // Binary data: one of the three keys, in their forms.
        {__LINE__, "{\"rules\": [{\"data\": \"x\",\n \"data_hex\": \"00\"}]}",
         "t.json:2: rule 1: \"data\" and \"data_hex\" exclude each other; give one"},
        {__LINE__, "{\"rules\": [{\"data_base64\": \"AA==\",\n \"data_hex\": \"00\"}]}",
         "t.json:2: rule 1: \"data_hex\" and \"data_base64\" exclude each other; give one"},
        {__LINE__, "{\"rules\": [{\"data_hex\": 13}]}", "t.json:1: rule 1: \"data_hex\" must be a text"},
        {__LINE__, "{\"rules\": [{\"data_hex\": \"0d0x\"}]}",
         "t.json:1: rule 1: \"data_hex\": 'x' (character 4) is not a hex digit"},
        {__LINE__, "{\"rules\": [{\"data_hex\": \"0x0d\"}]}",
         "t.json:1: rule 1: \"data_hex\": 'x' (character 2) is not a hex digit"},
        {__LINE__, "{\"rules\": [{\"data_hex\": \"0d 0 0a\"}]}",
         "t.json:1: rule 1: \"data_hex\": the hex digit '0' (character 4) has no second digit to make a byte"},
        {__LINE__, "{\"rules\": [{\"data_hex\": \"0d0\"}]}",
         "t.json:1: rule 1: \"data_hex\": the hex digit '0' (character 3) has no second digit to make a byte"},
        {__LINE__, "{\"rules\": [{\"data_base64\": \"DQ*K\"}]}",
         "t.json:1: rule 1: \"data_base64\": '*' (character 3) is not a base64 digit"},
        {__LINE__, "{\"rules\": [{\"data_base64\": \"-_8=\"}]}",
         "t.json:1: rule 1: \"data_base64\": '-' (character 1) is not a base64 digit (this is the URL-safe "
         "alphabet: write '+' for '-' and '/' for '_')"},
        {__LINE__, "{\"rules\": [{\"data_base64\": \"DQ==DQ==\"}]}",
         "t.json:1: rule 1: \"data_base64\": 'D' (character 5) follows the padding '='"},
        {__LINE__, "{\"rules\": [{\"data_base64\": \"DQo=A\"}]}",
         "t.json:1: rule 1: \"data_base64\": 'A' (character 5) follows the padding '='"},
        {__LINE__, "{\"rules\": [{\"data_base64\": \"DQpPS\"}]}",
         "t.json:1: rule 1: \"data_base64\": the last base64 digit makes no byte (5 digits)"},
        {__LINE__, "{\"rules\": [{\"data_base64\": \"DQ=\"}]}",
         "t.json:1: rule 1: \"data_base64\": the padding '=' must fill the last group of four digits, not 1 "
         "after 2 digits"},
        {__LINE__, "{\"rules\": [{\"data_base64\": \"DQo==\"}]}",
         "t.json:1: rule 1: \"data_base64\": the padding '=' must fill the last group of four digits, not 2 "
         "after 3 digits"},
        {__LINE__, "{\"rules\": [{\"data_hex\": \"00\", \"road\": \"none\"}]}",
         "t.json:1: rule 1: data given but \"road\" is \"none\""},
        // Binary data have no placeholders, so a '{' does not excuse the size.
        {__LINE__,
         "{\"rules\": [{\n\"data_hex\": \"" + std::string(2 * (kBufferFieldSize + 1) - 2, '0') + "7b\"}]}",
         "t.json:2: rule 1: 9220 bytes of data do not fit the record's buffer (9219 bytes); use \"road\": \"file\""},

        // Raw bytes that the file holds are shown escaped: control
        // characters as \t or \u00NN, invalid UTF-8 as \xNN; other UTF-8 as it is.
        {__LINE__, "{\"rules\": [{\"name\": \"a\\u0007\\u001b[2J\\u0085z\", \"status\": \"okay\"}]}",
         "t.json:1: rule \"a\\u0007\\u001b[2J\\u0085z\": \"status\" must be \"ok\", \"fail\", \"not-set\" or a 32-bit integer"},
        {__LINE__, "{\"rules\": [{\"name\": \"Größe \\\\d\", \"status\": \"okay\"}]}",
         "t.json:1: rule \"Größe \\d\": \"status\" must be \"ok\", \"fail\", \"not-set\" or a 32-bit integer"},
        {__LINE__, "{\"rules\": [{\"\\ttab\": 1}]}",
         "t.json:1: rule 1: \"\\ttab\": unknown key (known keys: name, server, target, command, ignore_case, comment, "
         "status, data, data_hex, data_base64, road, data_len, is_send_data, transmission_mode, path, delay_ms, "
         "fault)"},
        {__LINE__, "{\"rules\": [{\"command\": {\"regex\": \"(\\u0001\"}}]}",
         "t.json:1: rule 1: invalid regular expression for \"command\": missing ): (\\u0001"},
        {__LINE__, "{\"rules\": [{\"name\": \"\xff\xfe\"}]}",
         "t.json:1: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\\xff'"},
        {__LINE__, "{\"rules\": [{\"name\": \"\xe2\x82\"}]}",
         "t.json:1: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: "
         "'\"\\xe2\\x82\"'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        auto parsed = ParseRules(c.text, "t.json");
        // ParseRules returns either the rules or a message. If a text is accepted by mistake,
        // std::get<std::string> would throw, so ASSERT ends the test there and the rows after it
        // do not run.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_EQ(std::get<std::string>(parsed), c.error);
    }
}

// ReadRules goes on after a wrong key or value and collects what it finds, so that one reading
// shows all the faults of a file; ParseRules reports a single one.
TEST(RulesFile, ReportsEveryErrorInTheOrderOfItsLines)
{
    const std::string text = "{\"ignore_case\": 1, \"rules\": [\n"
                             " {\"name\": \"a\", \"comand\": \"AT\", \"status\": \"okay\"},\n"
                             " {\"command\": {\"regex\": \"(AT\"}, \"road\": \"mail\",\n"
                             "  \"delay_ms\": -5},\n"
                             " 7,\n"
                             " {\"name\": 5, \"fault\": {\"pieces\": 1}},\n"
                             " {\"command\": \"AT\", \"data\": \"x\", \"road\": \"none\"}],\n"
                             "\"default\": {\"data_len\": \"four\", \"typo\": 1}}";
    const RulesRead read = ReadRules(text, "t.json");
    // Errors and rules exclude each other: with any of these faults no partly read set is handed
    // out.
    EXPECT_FALSE(read.rules);
    const std::vector<std::string> expected = {
        "t.json:1: the rules file: \"ignore_case\" must be true or false",
        "t.json:2: rule \"a\": \"comand\": unknown key; did you mean \"command\"?",
        "t.json:2: rule \"a\": \"status\" must be \"ok\", \"fail\", \"not-set\" or a 32-bit integer",
        "t.json:3: rule 2: invalid regular expression for \"command\": missing ): (AT",
        "t.json:3: rule 2: \"road\" must be \"buffer\", \"file\" or \"none\"",
        "t.json:4: rule 2: \"delay_ms\" must be an integer from 0 to 600000",
        "t.json:5: rule 3 must be an object",
        "t.json:6: rule 4: \"name\" must be a text",
        "t.json:6: rule 4: \"pieces\" must be an integer from 2 to 18744",
        "t.json:7: rule 5: data given but \"road\" is \"none\"",
        "t.json:8: the default answer: \"typo\": unknown key (known keys: comment, status, data, data_hex, "
        "data_base64, road, data_len, is_send_data, transmission_mode, path, delay_ms, fault)",
        "t.json:8: the default answer: \"data_len\" must be an integer from -2147483648 to 4294967295",
    };
    EXPECT_EQ(read.errors, expected);
    // ParseRules gives the first of them.
    auto first = ParseRules(text, "t.json");
    // The same text goes through both functions, so the two cannot drift apart on which error
    // comes first.
    ASSERT_TRUE(std::holds_alternative<std::string>(first));
    EXPECT_EQ(std::get<std::string>(first), expected.front());

    // What leaves the rest unplaced ends the reading.
    for (const char *broken : {"{\"rules\": [{\"x\": 1},\n{\"x\": 1 2}]}",
                               "{\"rules\": [{\"status\": 9,\n\"status\": 8}],\n\"x\": 1}"}) {
        SCOPED_TRACE(broken);
        const RulesRead stopped = ReadRules(broken, "t.json");
        EXPECT_FALSE(stopped.rules);
        // ASSERT, because the next check reads errors[0], which an empty list does not have.
        ASSERT_EQ(stopped.errors.size(), 1u);
        // rfind with position 0 tries the start of the text only, so 0 means that the message
        // begins with this prefix. The rest of the message is streamed out for a failure but not
        // compared.
        EXPECT_EQ(stopped.errors[0].rfind("t.json:2: ", 0), 0u) << stopped.errors[0];
    }
    // The counterpart: a valid text gives a set of rules and an empty list of errors. The ASSERT
    // guards the -> on rules further down.
    const RulesRead valid = ReadRules("{\"rules\": [{\"command\": \"AT\"}]}", "t.json");
    ASSERT_TRUE(valid.rules);
    EXPECT_TRUE(valid.errors.empty());
    EXPECT_EQ(valid.rules->rules.size(), 1u);
}

// The rule's own "ignore_case" wins over the file's, the file's counts where the rule has none,
// and without either the case matters.
TEST(RulesFile, IgnoresCaseWhereTheRuleOrTheFileSays)
{
    // file and rule are pasted into the JSON as they stand. An empty text leaves the key out,
    // which is not the same as "false": under a file that says true, a rule without the key
    // ignores case, while a rule that says false does not.
    struct Case {
        int line;
        const char *file; // the file's "ignore_case", or "" for none
        const char *rule; // the rule's, or ""
        bool matchesOtherCase;
    };
    const Case cases[] = {
        {__LINE__, "", "", false},    {__LINE__, "", "true", true},       {__LINE__, "false", "true", true},
        {__LINE__, "true", "", true}, {__LINE__, "true", "false", false}, {__LINE__, "false", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // One flag goes into both rules below, so each row tries an exact text and a pattern under
        // the same setting.
        const std::string flag = *c.rule != '\0' ? std::string(", \"ignore_case\": ") + c.rule : "";
        std::string text = "{";
        if (*c.file != '\0') {
            text += std::string("\"ignore_case\": ") + c.file + ", ";
        }
        // The backslashes are unescaped twice: the four in this literal become two in the JSON
        // text and one in the pattern, which reads AT\+C[A-Z]+=(\d).
        text += "\"rules\": [{\"name\": \"exact\", \"target\": \"Sim\", \"command\": \"AT+Cops?\"" + flag +
                "}, {\"name\": \"regex\", \"command\": {\"regex\": \"AT\\\\+C[A-Z]+=(\\\\d)\"}" + flag +
                "}]}";
        const RuleSet set = Parse(text);
        // A text in the rule's own case must match whatever the flags say; only the checks with
        // another case depend on the row.
        EXPECT_EQ(set.Match(Endpoint::kAt, "Sim", "AT+Cops?").name, "exact");
        // Target and command both come in another case here, so the flag has to cover the two of
        // them. "default" is the name of the answer given when no rule matches.
        EXPECT_EQ(set.Match(Endpoint::kAt, "SIM", "at+COPS?").name, c.matchesOtherCase ? "exact" : "default");
        EXPECT_EQ(set.Match(Endpoint::kAt, "", "AT+CFUN=1").name, "regex");
        // For a pattern the flag has to widen the class as well: [A-Z]+ must take the small
        // letters of "cfun".
        EXPECT_EQ(set.Match(Endpoint::kAt, "", "at+cfun=1").name, c.matchesOtherCase ? "regex" : "default");
        // Case is the only thing given up: other texts still do not match.
        EXPECT_EQ(set.Match(Endpoint::kAt, "sim", "AT+COPS").name, "default");
        EXPECT_EQ(set.Match(Endpoint::kAt, "", "at+cfun=x").name, "default");
    }
    // The key takes true or false only. A text such as "yes" is refused rather than read as one of
    // them.
    auto refused = ParseRules("{\"rules\": [{\"ignore_case\": \"yes\"}]}", "t.json");
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused), "t.json:1: rule 1: \"ignore_case\" must be true or false");
}

// The folding documented in cmdlink-server(1): A-Z with a-z and Latin-1's
// U+00C0-U+00DE but U+00D7 with U+00E0-U+00FE, byte by byte, the same for
// exact texts and patterns; no other byte has another case.
TEST(RulesFile, FoldsCaseAsLatin1ForTextsAndPatternsAlike)
{
    // The two cases of a letter lie 0x20 apart: 0x41 goes with 0x61, 0xC0 with 0xE0. 0xD7 and 0xF7
    // lie inside the ranges but have no partner, and 0xDF and 0xFF lie just outside them, so these
    // four come back unchanged. The parameter is an int because a char may be signed, and bytes
    // from 0x80 up would then compare as negative.
    const auto otherCase = [](int byte) {
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7)) {
            return byte + 0x20;
        }
        if ((byte >= 'a' && byte <= 'z') || (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7)) {
            return byte - 0x20;
        }
        return byte;
    };
    // Each byte but NUL is tried against each byte but NUL, 255 times 255 pairs, so a pair folded
    // by mistake shows up as surely as one that was forgotten.
    for (int a = 1; a < 256; ++a) {
        // A single byte from 0x80 up is not valid UTF-8. The texts are matched as bytes all the
        // same, which is why such a byte can stand alone here.
        const std::string text(1, static_cast<char>(a));
        const TextMatch exact = TextMatch::Exact(text, true);
        // A class with one character takes bytes like '*' or '.' literally, with no list of
        // characters to escape outside brackets. The three that have a meaning inside them get a
        // backslash: without it '^' would give [^], the start of a negated class, and ']' or '\'
        // would spoil the closing bracket.
        auto regex = TextMatch::Regex(
            "[" + std::string(a == ']' || a == '\\' || a == '^' ? "\\" : "") + text + "]", true);
        // The pattern must compile for each byte, also those above 0x7F. The number streamed out
        // is the byte that failed.
        ASSERT_TRUE(std::holds_alternative<TextMatch>(regex)) << a;
        for (int b = 1; b < 256; ++b) {
            const std::string probe(1, static_cast<char>(b));
            // For a byte without another case otherCase returns the byte itself, so both sides of
            // the || say the same and only b == a is expected to match.
            const bool expected = b == a || b == otherCase(a);
            // The exact text and the pattern are held to the same expected value, which is what
            // keeps their two ways of folding alike.
            EXPECT_EQ(exact.Matches(probe), expected) << a << " " << b;
            EXPECT_EQ(std::get<TextMatch>(regex).Matches(probe), expected) << a << " " << b;
        }
    }
}

// A rule's answer.groups says how many groups must be captured to fill its data. It is worked out
// when the file is read, from the placeholders and from the groups that the pattern has.
TEST(RulesFile, CapturesOnlyTheGroupsThatTheDataUse)
{
    const RuleSet set = Parse(R"x({"rules": [
        {"command": {"regex": "AT\\+CPIN=\"?(\\d{4})\"?(,(\\d+))?"}, "data": "PIN {1} / {3}"},
        {"command": {"regex": "AT\\+X=(\\w+)"}, "data": "{command}"},
        {"command": {"regex": "AT\\+Y=(\\w+)"}, "data": "{2}{1}{2}"},
        {"command": "AT+Z", "data": "{1}"},
        {"command": {"regex": "at\\+w=(\\w+)"}, "ignore_case": true, "data": "{1}"}
    ]})x");
    ASSERT_EQ(set.rules.size(), 5u);
    // The number is the highest group used and not how many are used: {1} and {3} need 3. Data
    // with {command} alone need 0. {2} in the third rule is beyond its pattern's one group and
    // does not count, which leaves 1, and the fourth rule has no pattern to capture from.
    const int used[] = {3, 0, 1, 0, 1};
    for (size_t i = 0; i < std::size(used); ++i) {
        EXPECT_EQ(set.rules[i].answer.groups, used[i]) << i;
    }
    const TextMatch &pin = set.rules[0].command;
    // Groups are counted by their opening brackets, optional and nested ones included: the four
    // digits, the part with the comma, and the digits inside that part.
    EXPECT_EQ(pin.Groups(), 3);
    // The quotes around the number stand outside the first group, so they are matched but not
    // captured. The nested third group repeats the end of the second.
    EXPECT_EQ(pin.Captures("AT+CPIN=\"1234\",56", 3), (std::vector<std::string>{"1234", ",56", "56"}));
    EXPECT_EQ(pin.Captures("AT+CPIN=1234", 3), (std::vector<std::string>{"1234", "", ""})); // took no part
    // The second argument limits the captures: of the pattern's three groups only the first is
    // returned here, and with 0 none is, although the text matches.
    EXPECT_EQ(pin.Captures("AT+CPIN=1234", 1), std::vector<std::string>{"1234"});
    EXPECT_EQ(pin.Captures("AT+CPIN=1234", 0), std::vector<std::string>{});
    EXPECT_EQ(set.rules[3].command.Captures("AT+Z", 1), std::vector<std::string>{}); // no pattern, no groups
    // Ignoring case affects the match alone. What is captured keeps the case in which the client
    // sent it.
    EXPECT_EQ(set.rules[4].command.Captures("AT+W=MiXed", 1), std::vector<std::string>{"MiXed"});
}

// The size is checked when the file is read, so data too long for the record are refused with
// their line and not first noticed when a command is answered.
TEST(RulesFile, RefusesBufferDataThatCannotFit)
{
    // One byte more than the field holds. The data have no '{', so their length is settled at
    // reading time. Further down substr(1) drops one byte to reach 9219 exactly, and all 9220
    // bytes are used again with "road": "file".
    const std::string data(kBufferFieldSize + 1, 'd');
    auto parsed = ParseRules("{\"rules\": [\n{\"data\": \"" + data + "\"}]}", "t.json");
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_EQ(std::get<std::string>(parsed),
              "t.json:2: rule 1: 9220 bytes of data do not fit the record's buffer "
              "(9219 bytes); use \"road\": \"file\"");
    // Exactly the field's size fills it without a NUL; a file takes any size.
    Parse("{\"rules\": [{\"data\": \"" + data.substr(1) + "\"}, {\"road\": \"file\", \"data\": \"" + data +
          "\"}]}");
}

// Rule "full" gives a value for each answer field checked on it. The other three leave most keys
// out, which shows what the reader fills in, and cover the remaining kinds of fault.
TEST(RulesFile, ReadsEveryAnswerKey)
{
    const RuleSet set = Parse(R"({"rules": [
        {"name": "full", "server": "dci", "target": "modem", "command": "AT", "status": 7, "data": "x{command}",
         "road": "file", "data_len": -1, "is_send_data": 9, "transmission_mode": 0, "path": "/tmp/p",
         "delay_ms": 250, "fault": {"pieces": 4, "pause_ms": 30}},
        {"status": "not-set", "fault": {"truncate": 100}},
        {"data": "d", "fault": {"pieces": 2}},
        {"fault": "close"}
    ], "default": {"status": "ok"}})");
    // ASSERT, because the checks below index the rules and keep references into them.
    ASSERT_EQ(set.rules.size(), 4u);
    const Rule &full = set.rules[0];
    EXPECT_EQ(full.name, "full");
    EXPECT_EQ(full.line, 2);
    EXPECT_EQ(full.endpoint, Endpoint::kDci);
    const Answer &a = full.answer;
    EXPECT_EQ(a.status.kind, Status::Kind::kRaw);
    // A number is kept as it is beside the kind kRaw, while the words "ok", "fail" and "not-set"
    // have kinds of their own. A status the client has no name for, like 7, can be given this way.
    EXPECT_EQ(a.status.raw, 7);
    EXPECT_EQ(a.data, "x{command}");
    EXPECT_EQ(a.road, Road::kFile);
    // A negative length is taken over as the 32-bit pattern of the number: -1 becomes 4294967295.
    // That is why the key accepts the range from -2147483648 to 4294967295.
    EXPECT_EQ(a.dataLen, 0xFFFFFFFFu);
    EXPECT_EQ(a.isSendData, 9);
    EXPECT_EQ(a.transmissionMode, 0);
    EXPECT_EQ(a.path, "/tmp/p");
    EXPECT_EQ(a.delay.count(), 250);
    EXPECT_EQ(a.fault.kind, Fault::Kind::kPieces);
    EXPECT_EQ(a.fault.pieces, 4);
    EXPECT_EQ(a.fault.pause.count(), 30);

    const Answer &bare = set.rules[1].answer;
    // A rule without a name is called by its position, counted from 1, so it can still be told
    // apart wherever a name is shown.
    EXPECT_EQ(set.rules[1].name, "rule 2");
    EXPECT_EQ(bare.status.kind, Status::Kind::kNotSet);
    EXPECT_EQ(bare.road, Road::kNone); // no data, no road: nothing sent
    // data_len and path are optional fields. Left out they are empty, which differs from a given 0
    // or "", so later code can tell whether the file set them.
    EXPECT_FALSE(bare.dataLen);
    EXPECT_FALSE(bare.path);
    EXPECT_EQ(bare.fault.kind, Fault::Kind::kTruncate);
    EXPECT_EQ(bare.fault.bytes, 100u);

    EXPECT_EQ(set.rules[2].answer.status.kind, Status::Kind::kOk);
    EXPECT_EQ(set.rules[2].answer.road, Road::kBuffer); // data without a road: in the record
    // "pause_ms" was left out beside "pieces", and 10 ms is the value filled in.
    EXPECT_EQ(set.rules[2].answer.fault.pause.count(), 10);
    EXPECT_EQ(set.rules[3].answer.fault.kind, Fault::Kind::kClose);

    // The default answer is kept as a rule named "default", so Match can return it like any other
    // rule, and the tests tell by the name that nothing matched.
    EXPECT_EQ(set.fallback.name, "default");
    EXPECT_EQ(set.fallback.answer.status.kind, Status::Kind::kOk);
}

// Binary data are decoded when the file is read: answer.data holds the bytes themselves, and form
// remembers in which key they came. The matching and answering of rules then need not know the
// notation.
TEST(RulesFile, ReadsBinaryDataAsBytes)
{
    // The \t and \n are JSON escapes, so the values hold a real tab and real newlines, which both
    // notations skip. Hex digits may have either case. Base64 may leave out its padding: the six
    // digits of "unpadded" make 3 bytes from the first four and 1 from the last two.
    const RuleSet set = Parse(R"x({"rules": [
        {"name": "hex", "data_hex": "0d0A ff\t00\n4f4b"},
        {"name": "base64", "data_base64": "/w==", "road": "file"},
        {"name": "unpadded", "data_base64": "DQpP\nSw"},
        {"name": "bytes of a brace", "command": {"regex": "AT(.)"}, "data_hex": "7b317d"},
        {"name": "nothing", "data_hex": ""},
        {"name": "text", "data": "{1}"}
    ], "default": {"data_base64": "AAEC"}})x");
    struct Case {
        int line;
        const char *rule;
        // A std::string, since the bytes may include NUL. The "hex" row gives its length, 6,
        // because a plain literal would end before the "OK".
        std::string bytes;
        DataForm form;
        Road road;
    };
    // An empty "data_hex" keeps its form but yields the road none: whether there are bytes
    // decides, not whether the key was given. The rows "bytes of a brace" and "text" end up with
    // the same three bytes, and only the form tells that the latter hold a placeholder.
    const Case cases[] = {
        {__LINE__, "hex", std::string("\r\n\xff\0OK", 6), DataForm::kHex, Road::kBuffer},
        {__LINE__, "base64", "\xff", DataForm::kBase64, Road::kFile},
        {__LINE__, "unpadded", "\r\nOK", DataForm::kBase64, Road::kBuffer},
        {__LINE__, "bytes of a brace", "{1}", DataForm::kHex, Road::kBuffer},
        {__LINE__, "nothing", "", DataForm::kHex, Road::kNone},
        {__LINE__, "text", "{1}", DataForm::kText, Road::kBuffer},
    };
    // Rows and rules are paired by their position, so both lists need the same length and order.
    ASSERT_EQ(set.rules.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.line);
        const Rule &rule = set.rules[i];
        EXPECT_EQ(rule.name, c.rule);
        EXPECT_EQ(rule.answer.data, c.bytes);
        EXPECT_EQ(rule.answer.form, c.form);
        EXPECT_EQ(rule.answer.road, c.road);
        EXPECT_EQ(rule.answer.dataLine, static_cast<int>(i) + 2);
    }
    // Bytes have no placeholders: no group is captured for them.
    EXPECT_EQ(set.rules[3].answer.groups, 0);
    // The default answer takes binary data too. The length is given since the first byte is NUL
    // and the literal would otherwise read as empty.
    EXPECT_EQ(set.fallback.answer.data, std::string("\0\1\2", 3));
}

// Control characters (C0, DEL, C1) become \n, \t or \u00NN and bytes
// outside valid UTF-8 \xNN; valid UTF-8 and the backslash stay.
TEST(RulesFile, MessagesShowRawBytesEscaped)
{
    // text is a std::string so that a row can begin with a NUL; that row gives its length, 5, to
    // keep the bytes after it.
    struct Case {
        int line;
        std::string text;
        const char *shown;
    };
    // An invalid sequence is escaped byte by byte and the text after it goes on as usual: in the
    // last row two bytes are escaped and the 'x' stays. The backslash of "\d" is not doubled, so a
    // pattern quoted in a message looks as it was written; Quote, which the log line uses, does
    // double it.
    const Case cases[] = {
        {__LINE__, "plain \\d", "plain \\d"},
        {__LINE__, std::string("\0\t\n\x1b\x7f", 5), "\\u0000\\t\\n\\u001b\\u007f"},
        {__LINE__, "\xc2\x85 \xc2\x9f \xc2\xa0", "\\u0085 \\u009f \xc2\xa0"}, // C1; U+00A0 is none
        {__LINE__, "Gr\xc3\xb6\xc3\x9f \xe2\x82\xac \xf0\x9f\x93\xb6",
         "Gr\xc3\xb6\xc3\x9f \xe2\x82\xac \xf0\x9f\x93\xb6"},
        {__LINE__, "\xff\xfe\x80", "\\xff\\xfe\\x80"}, // never in UTF-8; a lone continuation
        {__LINE__, "\xc0\xaf \xe0\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf"}, // overlong
        {__LINE__, "\xed\xa0\x80", "\\xed\\xa0\\x80"},                     // a surrogate
        {__LINE__, "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},            // above U+10FFFF
        {__LINE__, "\xe2\x82", "\\xe2\\x82"},                              // cut short
        {__LINE__, "\xe2\x82x", "\\xe2\\x82x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Printable(c.text), c.shown);
    }
}

// Match tries the rules in the order of the file and returns the first whose server, target and
// command all fit. A narrow rule therefore has to stand before a wide one to answer at all.
TEST(RulesFile, FirstMatchingRuleAnswers)
{
    // These rules overlap: "AT+CSQ" for the target "sim" fits "exact", "for a target" and "regex"
    // alike, and only their order settles which one answers. A condition that a rule leaves out
    // fits anything, so "exact" takes any target.
    const RuleSet set = Parse(R"({"rules": [
        {"name": "dci only", "server": "dci", "command": "STATUS"},
        {"name": "exact", "command": "AT+CSQ"},
        {"name": "for a target", "target": "sim", "command": {"regex": "AT\\+C.*"}},
        {"name": "regex", "command": {"regex": "AT\\+C[A-Z]+"}},
        {"name": "anything on dci", "server": "dci"}
    ]})");
    struct Case {
        int line;
        Endpoint endpoint;
        const char *target;
        const char *command;
        const char *rule;
    };
    // "AT+CPIN" goes to "for a target" when the target is "sim" and falls through to "regex" when
    // it is empty. "AT+CPIN?" finds nothing: [A-Z]+ cannot take the '?', and the pattern .* that
    // could is tied to the target "sim". On the dci socket the last rule takes whatever the
    // earlier ones left.
    const Case cases[] = {
        {__LINE__, Endpoint::kDci, "", "STATUS", "dci only"},
        {__LINE__, Endpoint::kAt, "", "STATUS", "default"},
        {__LINE__, Endpoint::kAt, "sim", "AT+CSQ", "exact"}, // earlier rules win
        {__LINE__, Endpoint::kAt, "sim", "AT+CPIN", "for a target"},
        {__LINE__, Endpoint::kAt, "", "AT+CPIN", "regex"},
        {__LINE__, Endpoint::kAt, "", "AT+CPIN?", "default"}, // a regex must match the whole text
        {__LINE__, Endpoint::kAt, "", "xAT+CPIN", "default"},
        {__LINE__, Endpoint::kAt, "", "AT+CSQ ", "default"}, // exact is exact
        {__LINE__, Endpoint::kDci, "", "AT+CSQ ", "anything on dci"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(set.Match(c.endpoint, c.target, c.command).name, c.rule);
    }
    // Without a "default" the fallback is a failure with "ERROR".
    const Answer &fallback = set.fallback.answer;
    EXPECT_EQ(fallback.status.kind, Status::Kind::kFail);
    EXPECT_EQ(fallback.data, "ERROR");
    EXPECT_EQ(fallback.road, Road::kBuffer);
}

// This test knows some of the content of the shipped file, so renaming its "signal quality" rule,
// or changing how it answers ATI or AT+CPIN=1234, needs a change here too.
TEST(RulesFile, LoadsTheShippedRulesAndRefusesWhatItCannotRead)
{
    auto shipped = LoadRules(CMDLINK_DEFAULT_RULES_FILE);
    ASSERT_TRUE(std::holds_alternative<RuleSet>(shipped)) << std::get<std::string>(shipped);
    const RuleSet &set = std::get<RuleSet>(shipped);
    EXPECT_EQ(set.Match(Endpoint::kAt, "", "AT+CSQ").name, "signal quality");
    // Match returns the rule itself, so the checks can look at its answer without a server or an
    // exchange.
    EXPECT_EQ(set.Match(Endpoint::kAt, "", "ATI").answer.road, Road::kFile);
    EXPECT_EQ(set.Match(Endpoint::kAt, "", "AT+CPIN=1234").answer.status.kind, Status::Kind::kFail);

    // A file that cannot be read comes back as a message in the variant, like a faulty one. The
    // message has the path as it was given but no line, for there was no text to count lines in.
    auto missing = LoadRules("/nonexistent/rules.json");
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_EQ(std::get<std::string>(missing),
              "/nonexistent/rules.json: cannot read the rules file: No such file or directory");
    // A directory does exist, so it must be refused for its kind, with a reason of its own, and
    // not be taken for an empty or missing file.
    auto directory = LoadRules("/");
    ASSERT_TRUE(std::holds_alternative<std::string>(directory));
    EXPECT_EQ(std::get<std::string>(directory), "/: cannot read the rules file: not a regular file");
}

} // namespace
