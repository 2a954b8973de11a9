/*
 * Walks a JSON text once and notes the line of each value under its JSON pointer, for LineOf to
 * look up later. The constructor runs Scanner from the root; Value hands over to Object and Array,
 * which call it again for what they contain with a longer pointer. Position and current line live
 * in the Scanner, the results in the JsonLines it refers to. The first problem flagged ends the
 * walk, so values after it stay unrecorded.
 */
#include "json_lines.h"

#include <nlohmann/json.hpp>

#include <unordered_set>

namespace cmdlink::tools {

namespace {
// Deeper documents are refused rather than indexed with a deep recursion.
constexpr int kMaxDepth = 64;
} // namespace

// A recursive walk over text that is known to be valid JSON, so it only has
// to find where tokens start and end.
class JsonLines::Scanner {
public:
    Scanner(std::string_view text, JsonLines &out) : text_(text), out_(out) {}

    void Value(const std::string &pointer, int depth)
    {
        SkipSpace();
        out_.lines_.try_emplace(pointer, line_);
        if (pos_ >= text_.size() || out_.HasProblem()) {
            return;
        }
        // The root is depth 0, so a value inside 64 nested arrays passes and one inside 65 is
        // flagged.
        if (depth > kMaxDepth) {
            Flag("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
            return;
        }
        switch (text_[pos_]) {
        case '{':
            Object(pointer, depth);
            break;
        case '[':
            Array(pointer, depth);
            break;
        case '"':
            String();
            break;
        default: // number, true, false, null
            while (pos_ < text_.size() &&
                   std::string_view(",]} \t\r\n").find(text_[pos_]) == std::string_view::npos) {
                ++pos_;
            }
        }
    }

private:
    void Object(const std::string &pointer, int depth)
    {
        ++pos_;
        std::unordered_set<std::string> keys;
        while (!out_.HasProblem()) {
            SkipSpace();
            if (pos_ >= text_.size() || text_[pos_] == '}') {
                break;
            }
            if (text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            const int keyLine = line_;
            std::string key = String();
            if (!keys.insert(key).second) {
                Flag("duplicate key \"" + key + "\"", keyLine);
                return;
            }
            const std::string member = Child(pointer, key);
            // Recorded before Value runs, whose own try_emplace then changes nothing, so a member
            // keeps its key's line even when its value starts further down.
            out_.lines_.try_emplace(member, keyLine);
            SkipSpace();
            ++pos_; // ':'
            Value(member, depth + 1);
        }
        ++pos_;
    }

    void Array(const std::string &pointer, int depth)
    {
        ++pos_;
        size_t index = 0;
        while (!out_.HasProblem()) {
            SkipSpace();
            if (pos_ >= text_.size() || text_[pos_] == ']') {
                break;
            }
            if (text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            Value(Child(pointer, index++), depth + 1);
        }
        ++pos_;
    }

    // Returns the decoded text of the string token at pos_.
    std::string String()
    {
        const size_t start = pos_++;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // token. Valid JSON has no raw line break in a string, so line_ needs no update here.
            pos_ += text_[pos_] == '\\' ? 2 : 1;
        }
        ++pos_;
        return nlohmann::json::parse(text_.substr(start, pos_ - start)).get<std::string>();
    }

    void SkipSpace()
    {
        while (pos_ < text_.size() &&
               std::string_view(" \t\r\n").find(text_[pos_]) != std::string_view::npos) {
            line_ += text_[pos_] == '\n' ? 1 : 0;
            ++pos_;
        }
    }

    void Flag(std::string problem, int line = 0)
    {
        // A line of 0 stands for the current one; what is stored must not be 0, as HasProblem
        // tests for that.
        out_.problemLine_ = line != 0 ? line : line_;
        out_.problem_ = std::move(problem);
    }

    std::string_view text_;
    JsonLines &out_;
    size_t pos_ = 0;
    int line_ = 1;
};

JsonLines::JsonLines(std::string_view text)
{
    Scanner(text, *this).Value("", 0);
}

int JsonLines::LineOf(std::string pointer) const
{
    for (;;) {
        if (auto it = lines_.find(pointer); it != lines_.end()) {
            return it->second;
        }
        const size_t slash = pointer.rfind('/');
        if (slash == std::string::npos) {
            return 1;
        }
        // Drops the last token to try the parent: an unrecorded "/rules/2/command" leads to
        // "/rules/2", then "/rules", then the root's empty pointer.
        pointer.resize(slash);
    }
}

std::string JsonLines::Child(const std::string &pointer, std::string_view token)
{
    std::string child = pointer + '/';
    for (char c : token) {
        // The key "a/b~c" is appended as "/a~1b~0c"; a bare slash would read as another level.
        child += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    }
    return child;
}

std::string JsonLines::Child(const std::string &pointer, size_t index)
{
    return pointer + '/' + std::to_string(index);
}

} // namespace cmdlink::tools
