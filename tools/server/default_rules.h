// The rules the emulator answers from when no rules file is given: the text
// of examples/rules/modem.json, built in.
#ifndef CMDLINK_TOOLS_DEFAULT_RULES_H
#define CMDLINK_TOOLS_DEFAULT_RULES_H

namespace cmdlink::tools {

extern const char kDefaultRules[];

} // namespace cmdlink::tools

#endif
