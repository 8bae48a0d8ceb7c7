#include "json_check.h"

#include <cctype>

namespace {

struct Parser {
    std::string_view s;
    size_t i = 0;
    std::string error;
    int depth = 0;

    bool fail(const char* why) {
        if (error.empty()) error = std::string(why) + " at " + std::to_string(i);
        return false;
    }
    void blanks() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    bool literal(std::string_view word) {
        if (s.substr(i, word.size()) != word) return fail("bad literal");
        i += word.size();
        return true;
    }
    bool string() {
        if (i >= s.size() || s[i] != '"') return fail("expected string");
        ++i;
        while (i < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '"') {
                ++i;
                return true;
            }
            if (c < 0x20) return fail("control character in string");
            if (c == '\\') {
                ++i;
                if (i >= s.size()) return fail("unfinished escape");
                char e = s[i];
                if (e == 'u') {
                    for (int k = 1; k <= 4; ++k) {
                        if (i + k >= s.size() || !isxdigit(static_cast<unsigned char>(s[i + k]))) {
                            return fail("bad \\u escape");
                        }
                    }
                    i += 5;
                    continue;
                }
                if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return fail("bad escape");
                }
            }
            ++i;
        }
        return fail("unterminated string");
    }
    bool number() {
        size_t start = i;
        if (i < s.size() && s[i] == '-') ++i;
        if (i >= s.size()) return fail("bad number");
        if (s[i] == '0') {
            ++i;
        } else if (s[i] >= '1' && s[i] <= '9') {
            while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
        } else {
            return fail("bad number");
        }
        if (i < s.size() && s[i] == '.') {
            ++i;
            if (i >= s.size() || !isdigit(static_cast<unsigned char>(s[i])))
                return fail("bad fraction");
            while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            if (i >= s.size() || !isdigit(static_cast<unsigned char>(s[i])))
                return fail("bad exponent");
            while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
        }
        return i > start;
    }
    bool value() {
        if (++depth > 64) return fail("too deep");
        blanks();
        if (i >= s.size()) return fail("expected value");
        bool ok;
        switch (s[i]) {
        case '{':
            ok = object();
            break;
        case '[':
            ok = array();
            break;
        case '"':
            ok = string();
            break;
        case 't':
            ok = literal("true");
            break;
        case 'f':
            ok = literal("false");
            break;
        case 'n':
            ok = literal("null");
            break;
        default:
            ok = number();
        }
        --depth;
        blanks();
        return ok;
    }
    bool object() {
        ++i;
        blanks();
        if (i < s.size() && s[i] == '}') {
            ++i;
            return true;
        }
        for (;;) {
            blanks();
            if (!string()) return false;
            blanks();
            if (i >= s.size() || s[i] != ':') return fail("expected colon");
            ++i;
            if (!value()) return false;
            if (i < s.size() && s[i] == ',') {
                ++i;
                continue;
            }
            if (i < s.size() && s[i] == '}') {
                ++i;
                return true;
            }
            return fail("expected , or }");
        }
    }
    bool array() {
        ++i;
        blanks();
        if (i < s.size() && s[i] == ']') {
            ++i;
            return true;
        }
        for (;;) {
            if (!value()) return false;
            if (i < s.size() && s[i] == ',') {
                ++i;
                continue;
            }
            if (i < s.size() && s[i] == ']') {
                ++i;
                return true;
            }
            return fail("expected , or ]");
        }
    }
};

}  // namespace

bool is_valid_json(std::string_view text, std::string* error) {
    Parser p;
    p.s = text;
    // value() is content with one value and ignores the rest. For "1 2" it stops at 2 while the
    // size is 3, with no error recorded, hence the separate text below.
    bool ok = p.value() && p.i == text.size();
    if (ok) return true;
    if (error != nullptr) *error = p.error.empty() ? "trailing characters" : p.error;
    return false;
}

bool json_member(std::string_view object, std::string_view name, std::string* value) {
    // The opening quote keeps id from matching inside "pid". The colon must follow the closing
    // quote directly, so a member written with a blank there is not found.
    const std::string needle = "\"" + std::string(name) + "\":";
    // Only top-level members: track nesting while scanning.
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < object.size(); ++i) {
        char c = object[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        if (c == '"') {
            // Depth 1 is the inside of the outermost object. The comparison happens only at an
            // opening quote, so text within a string value cannot match.
            if (depth == 1 && object.substr(i, needle.size()) == needle) {
                size_t v = i + needle.size();
                if (v < object.size() && object[v] == '"') {
                    std::string out;
                    for (size_t k = v + 1; k < object.size() && object[k] != '"'; ++k) {
                        if (object[k] == '\\' && k + 1 < object.size()) {
                            const char escaped = object[++k];
                            // Puts the backslash back for other escapes: \n stays two characters,
                            // while \" becomes a bare quote.
                            if (escaped != '"' && escaped != '\\') out += '\\';
                            out += escaped;
                            continue;
                        }
                        out += object[k];
                    }
                    *value = out;
                    return true;
                }
                // Parses in place to find where the value ends. In {"a":12 ,"b":3} it starts at 5
                // and stops at the comma at 8; trimming the space gives end 7 and the text 12.
                Parser p;
                p.s = object;
                p.i = v;
                if (!p.value()) return false;
                size_t end = p.i;
                while (end > v && (object[end - 1] == ' ')) --end;
                *value = std::string(object.substr(v, end - v));
                return true;
            }
            in_string = true;
        }
    }
    return false;
}

// A final newline adds no empty line, but blank lines in between are kept: "a\n\nb\n" gives a, an
// empty string and b. A carriage return stays in its line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
