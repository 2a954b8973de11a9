// The lines of a tool's output or log, for the tools' tests.
#ifndef CMDLINK_TESTS_TOOLS_TEXT_LINES_H
#define CMDLINK_TESTS_TOOLS_TEXT_LINES_H

#include <sstream>
#include <string>
#include <vector>

namespace cmdlink::test {

// text split at its newlines; a last line without one counts too.
inline std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace cmdlink::test

#endif
