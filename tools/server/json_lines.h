// Line numbers for the values of a JSON text. nlohmann's document keeps no
// positions, so errors found while reading a parsed rules file look up the
// line of the offending value here, by its JSON pointer.
#ifndef CMDLINK_TOOLS_JSON_LINES_H
#define CMDLINK_TOOLS_JSON_LINES_H

#include <string>
#include <string_view>
#include <unordered_map>

namespace cmdlink::tools {

class JsonLines {
public:
    // text must already have parsed as JSON. Records the line of every
    // value (for an object member, the line of its key) and the first key
    // that occurs twice in one object, which nlohmann would drop silently.
    explicit JsonLines(std::string_view text);

    // The line of the value at pointer ("/rules/2/command"), or of its
    // nearest recorded parent; 1 when nothing is known.
    int LineOf(std::string pointer) const;

    // Set when a key repeats (or nesting runs too deep to index).
    bool HasProblem() const { return problemLine_ != 0; }
    int ProblemLine() const { return problemLine_; }
    const std::string &Problem() const { return problem_; }

    // Appends one reference token to a JSON pointer, escaped (~0, ~1).
    static std::string Child(const std::string &pointer, std::string_view token);
    static std::string Child(const std::string &pointer, size_t index);

private:
    class Scanner;

    std::unordered_map<std::string, int> lines_;
    int problemLine_ = 0;
    std::string problem_;
};

} // namespace cmdlink::tools

#endif
