// Arbitrary rules files through the rules-file reader of cmdlink-server:
// the JSON parser, the line index, every key's checks and the regular
// expressions' translation and compilation. Input: the file's text. Each
// error must name the file and a line of the text; rules that are taken
// are matched against a few commands and against the input itself, so
// that fuzzed patterns meet fuzzed text, their groups captured as their
// data ask, and go through --check's warnings and listing. No message
// holds a raw control character or a byte outside valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "byte_texts.h"
#include "rules.h"

namespace {

using cmdlink::tools::CheckRules;
using cmdlink::tools::DescribeRules;
using cmdlink::tools::Endpoint;
using cmdlink::tools::Printable;
using cmdlink::tools::ReadRules;
using cmdlink::tools::Rule;
using cmdlink::tools::RuleSet;
using cmdlink::tools::RulesRead;

// "fuzz.json:LINE: reason", LINE one of the text's (a warning's too),
// with nothing left to escape.
bool IsRefusal(const std::string &message, std::string_view text)
{
    if (Printable(message) != message) {
        return false;
    }
    constexpr std::string_view kName = "fuzz.json:";
    if (message.compare(0, kName.size(), kName) != 0) {
        return false;
    }
    size_t i = kName.size();
    size_t line = 0;
    while (i < message.size() && message[i] >= '0' && message[i] <= '9' && line < 100'000'000) {
        line = line * 10 + static_cast<size_t>(message[i] - '0');
        ++i;
    }
    size_t lines = 1;
    for (const char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return line >= 1 && line <= lines && message.compare(i, 2, ": ") == 0 && message.size() > i + 2;
}

void MatchAgainst(const RuleSet &set, std::string_view command)
{
    for (const Endpoint endpoint : {Endpoint::kAt, Endpoint::kDci}) {
        const Rule &rule = set.Match(endpoint, "modem", command);
        const bool known = &rule == &set.fallback ||
                           (!set.rules.empty() && &rule >= &set.rules.front() && &rule <= &set.rules.back());
        if (!known) {
            std::abort();
        }
        const auto groups = rule.command.Captures(command, rule.answer.groups);
        if (groups.size() != static_cast<size_t>(rule.answer.groups)) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const RulesRead read = ReadRules(text, "fuzz.json");
    if (!read.rules) {
        if (read.errors.empty()) {
            std::abort();
        }
        for (const std::string &error : read.errors) {
            if (!IsRefusal(error, text)) {
                std::abort();
            }
        }
        return 0;
    }
    const RuleSet &set = *read.rules;
    const std::vector<std::string> described = DescribeRules(set, "fuzz.json");
    if (!read.errors.empty() || described.size() != set.rules.size() + 1) {
        std::abort();
    }
    for (const std::string &line : described) {
        if (Printable(line) != line) {
            std::abort();
        }
    }
    for (const std::string &warning : CheckRules(set, "fuzz.json")) {
        if (!IsRefusal(warning, text)) {
            std::abort();
        }
    }
    for (const char *command : {"", "AT", "AT+CSQ", "AT+CPIN=1234\r", "ECHO a\nb", "\xff\x01"}) {
        MatchAgainst(set, command);
    }
    MatchAgainst(set, text.substr(0, sizeof(CommunicationMessage::command) - 1));
    return 0;
}
