// The reading of a parsed rules document into rules (rules_reader.cpp), for
// the loading of rules texts and files (rules_load.cpp).
#ifndef CMDLINK_TOOLS_RULES_READER_H
#define CMDLINK_TOOLS_RULES_READER_H

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "json_lines.h"
#include "rules.h"

namespace cmdlink::tools {

struct RulesError {
    int line;
    std::string reason;
};

struct DocumentRead {
    std::optional<RuleSet> rules; // when there are no errors
    std::vector<RulesError> errors;
};

// Every complaint carries the line of the value it is about; an error in
// one value does not stop the reading of the others.
DocumentRead ReadDocument(const nlohmann::json &doc, const JsonLines &lines);

} // namespace cmdlink::tools

#endif
