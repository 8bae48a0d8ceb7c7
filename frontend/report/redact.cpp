// Local-path redaction as one left-to-right scan. Reports leave the user's machine, so this errs
// towards removing text: a path runs to the end of its field, and anything that can only be read
// as a local path goes.
//
// Telemetry lines are JSON, where every literal backslash is written as "\\" and a single
// backslash starts an escape; other text carries raw backslashes. The scan therefore works on
// units: in a JSON line "\\" is one literal backslash, "\n", "\t", "\"" and "\u00e9" are single
// characters, and the engine log's "\\x83" (a byte the engine could not print) is one name
// character rather than a backslash followed by "x83".

#include "report_text.h"

#include <array>
#include <cstddef>

namespace qor::report {
namespace {

enum : uint8_t {
    kName = 1,        // may continue a path component: a path started right after it is not rooted
    kTerm = 2,        // ends a path
    kSpecial = 4,     // needs a look: backslash or colon
    kScheme = 8,      // may end a URL scheme
    kComponent = 16,  // may form a rooted path's first component
    kAlpha = 32,
};

constexpr std::array<uint8_t, 256> make_classes() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        uint8_t v = 0;
        if (alpha) v |= kAlpha;
        if (alpha || digit || c == '_' || c == '-' || c == '.' || c == '$' || c == '~' ||
            c >= 0x80) {
            v |= kName | kComponent;
        }
        if (c == '?') v |= kComponent;
        if (alpha || digit || c == '+' || c == '-' || c == '.') v |= kScheme;
        if (c == '"' || c == '\r' || c == '\n' || c == '<' || c == '>' || c == '|') v |= kTerm;
        if (c == '\\' || c == ':' || c == '/') v |= kSpecial;
        t[static_cast<size_t>(c)] = v;
    }
    return t;
}

constexpr std::array<uint8_t, 256> kClass = make_classes();

uint8_t cls(char c) { return kClass[static_cast<unsigned char>(c)]; }

int hex_digit(char c, bool lower_only) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (!lower_only && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class UnitKind : uint8_t {
    separator,     // a literal backslash
    slash,         // JSON "\/"
    name_escape,   // JSON "\uXXXX" or the engine's "\\xHH": a character of a name
    other_escape,  // JSON "\n", "\r", "\t", "\b", "\f"
    quote_escape,  // JSON "\""
};

struct Unit {
    size_t length;
    UnitKind kind;
};

class Scanner {
public:
    Scanner(std::string_view s, std::string& out) : s_(s), n_(s.size()), out_(out) {
        size_t k = 0;
        while (k < n_ && (s_[k] == ' ' || s_[k] == '\t')) ++k;
        json_ = k + 1 < n_ && s_[k] == '{' && s_[k + 1] == '"';
    }

    void run() {
        size_t i = 0;
        while (i < n_) {
            const uint8_t c = cls(s_[i]);
            if (!(c & kSpecial)) {
                prev_name_ = (c & kName) != 0;
                ++i;
                continue;
            }
            if (s_[i] == '/') {
                if (home_path_at(i)) {
                    i = redact_from(i);
                } else {
                    prev_name_ = false;
                    ++i;
                }
                continue;
            }
            if (s_[i] == ':') {
                if (drive_path_at(i)) {
                    i = redact_from(i - 1);
                } else {
                    prev_name_ = false;
                    ++i;
                }
                continue;
            }
            i = backslash_at(i);
        }
        out_.append(s_.data() + copy_from_, n_ - copy_from_);
    }

private:
    // Called with s_[i] == '\\'.
    Unit unit_at(size_t i) const {
        if (!json_ || i + 1 >= n_) return {1, UnitKind::separator};
        switch (s_[i + 1]) {
        case '\\':
            if (i + 4 < n_ && s_[i + 2] == 'x') {
                const int hi = hex_digit(s_[i + 3], true), lo = hex_digit(s_[i + 4], true);
                const int v = hi * 16 + lo;
                // Only what the engine log escapes: bytes it could not print.
                if (hi >= 0 && lo >= 0 && (v < 0x20 || v > 0x7E)) return {5, UnitKind::name_escape};
            }
            return {2, UnitKind::separator};
        case '"':
            return {2, UnitKind::quote_escape};
        case '/':
            return {2, UnitKind::slash};
        case 'u':
            if (i + 5 < n_) {
                bool hex = true;
                for (size_t k = i + 2; k < i + 6; ++k) hex = hex && hex_digit(s_[k], false) >= 0;
                if (hex) return {6, UnitKind::name_escape};
            }
            return {1, UnitKind::separator};
        case 'n':
        case 'r':
        case 't':
        case 'b':
        case 'f':
            return {2, UnitKind::other_escape};
        default:
            return {1, UnitKind::separator};  // not an escape: a backslash as written
        }
    }

    bool slash_at(size_t p, size_t& next) const {
        if (p >= n_) return false;
        if (s_[p] == '/') {
            next = p + 1;
            return true;
        }
        if (json_ && s_[p] == '\\' && p + 1 < n_ && s_[p + 1] == '/') {
            next = p + 2;
            return true;
        }
        return false;
    }

    bool separator_at(size_t p, size_t& next) const {
        if (p < n_ && s_[p] == '\\') {
            const Unit u = unit_at(p);
            if (u.kind == UnitKind::separator) {
                next = p + u.length;
                return true;
            }
        }
        return slash_at(p, next);
    }

    bool component_char_at(size_t p) const {
        if (p >= n_) return false;
        if (s_[p] == '\\') return json_ && unit_at(p).kind == UnitKind::name_escape;
        return (cls(s_[p]) & kComponent) != 0;
    }

    // A letter, this colon, then a backslash or slash; but "scheme://" is a URL.
    bool drive_path_at(size_t i) const {
        if (i < 1 || i + 1 >= n_ || !(cls(s_[i - 1]) & kAlpha)) return false;
        if (escape_end_ == i) return false;  // the letter ends an escape such as \uABCD
        if (s_[i + 1] != '\\' && s_[i + 1] != '/') return false;
        if (i >= 2 && escape_end_ != i - 1 && (cls(s_[i - 2]) & kScheme)) {
            size_t a = 0, b = 0;
            if (slash_at(i + 1, a) && slash_at(a, b)) return false;
        }
        return true;
    }

    // Case-insensitive ASCII compare of `word` at p, followed by a separator.
    bool root_word_at(size_t p, std::string_view word) const {
        if (!word_at(p, word)) return false;
        size_t next = 0;
        return separator_at(p + word.size(), next);
    }

    // Roots that hold user data whatever stands before them (also glued to an option: -o\Users\...).
    bool known_root_at(size_t p) const {
        if (p >= n_) return false;
        const char c = s_[p];
        if (c == 'u' || c == 'U') return root_word_at(p, "users");
        if (c == 'd' || c == 'D') {
            return root_word_at(p, "device") || root_word_at(p, "documents and settings");
        }
        return false;
    }

    // Case-insensitive ASCII compare of `word` at p.
    bool word_at(size_t p, std::string_view word) const {
        if (p > n_ || n_ - p < word.size()) return false;
        for (size_t k = 0; k < word.size(); ++k) {
            char c = s_[p + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[k]) return false;
        }
        return true;
    }

    // "file://" (in a JSON line also "file:\/\/"), and perhaps a host such as "localhost",
    // ends right before p.
    bool file_scheme_before(size_t p) const {
        constexpr std::string_view raw = "file://", escaped = "file:\\/\\/";
        size_t k = p;
        while (k > 0 && (cls(s_[k - 1]) & kName)) --k;
        if (k >= raw.size() && word_at(k - raw.size(), raw)) return true;
        return json_ && k >= escaped.size() && word_at(k - escaped.size(), escaped);
    }

    // An option glued to the path right before p ("-I", "-L", "--prefix"): a command line's.
    bool option_before(size_t p) const {
        auto alnum = [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        };
        size_t k = p;
        while (k > 0 && alnum(s_[k - 1])) --k;
        if (k == p || k == 0 || s_[k - 1] != '-') return false;
        --k;
        if (k > 0 && s_[k - 1] == '-') --k;
        if (k == 0) return true;
        const char before = s_[k - 1];
        if (before == '/' || before == '\\') return false;  // a component of a path
        return k == escape_end_ || !(cls(before) & kName);
    }

    // `word` and a forward slash at p; `after` is then just past the slash.
    bool root_component_at(size_t p, std::string_view word, size_t& after) const {
        return word_at(p, word) && slash_at(p + word.size(), after);
    }

    // Just past a path's first slash (at p): a root whose folders are named for their users.
    // /home/, /Users/ and /root/; /media/ and /run/media/, where desktops mount the drives that
    // hold game libraries; /var/home/ (image-based systems); and /mnt/<drive>/Users/ (WSL).
    bool user_root_at(size_t p) const {
        size_t next = 0;
        for (std::string_view word : {std::string_view("home"), std::string_view("users"),
                                      std::string_view("root"), std::string_view("media")}) {
            if (root_component_at(p, word, next)) return true;
        }
        if (root_component_at(p, "run", next)) return root_component_at(next, "media", next);
        if (root_component_at(p, "var", next)) return root_component_at(next, "home", next);
        if (root_component_at(p, "mnt", next)) {
            size_t after = 0;
            return next < n_ && (cls(s_[next]) & kAlpha) && slash_at(next + 1, after) &&
                   root_component_at(after, "users", after);
        }
        return false;
    }

    // A Unix root that holds users' folders at the slash p, as a path of its own: starting a
    // token (also as a run of slashes, "//home/"), after "file://" and an optional host, or glued
    // to an option ("-I/home/"). Not a component of a relative path or a URL's path, and not a
    // URL's authority ("https://home/"). Under Wine such paths carry the user's name twice.
    bool home_path_at(size_t p) const {
        size_t k = 0;
        if (!slash_at(p, k)) return false;
        size_t next = 0;
        if (file_scheme_before(p)) {
            while (slash_at(k, next)) k = next;
            return user_root_at(k);
        }
        if (p > 0 && s_[p - 1] == '/') return false;  // judged at the first slash of the run
        if (p > 0 && prev_name_) return option_before(p) && user_root_at(k);
        if (slash_at(k, next)) {
            if (p > 0 && s_[p - 1] == ':') return false;  // scheme://authority
            k = next;
            while (slash_at(k, next)) k = next;
        }
        return user_root_at(k);
    }

    // After a backslash that starts a token: a component, a separator and another component.
    bool rooted_path_at(size_t p) const {
        size_t k = p, count = 0;
        while (k < n_) {
            if (s_[k] == '\\') {
                if (!json_) break;
                const Unit u = unit_at(k);
                if (u.kind != UnitKind::name_escape) break;
                k += u.length;
            } else if (cls(s_[k]) & kComponent) {
                ++k;
            } else {
                break;
            }
            ++count;
        }
        size_t next = 0;
        return count > 0 && separator_at(k, next) && component_char_at(next);
    }

    // Whether the text after two or more backslashes names a server, a share or a device.
    bool unc_follows(size_t p) const {
        if (p >= n_) return false;
        const char c = s_[p];
        if (c == ' ' || c == '\t' || (cls(c) & kTerm)) return false;
        if (c == '\\') return unit_at(p).kind == UnitKind::name_escape;
        return true;
    }

    size_t backslash_at(size_t i) {
        const Unit u = unit_at(i);
        if (u.kind == UnitKind::slash && home_path_at(i)) return redact_from(i);
        if (u.kind != UnitKind::separator) {
            prev_name_ = u.kind == UnitKind::name_escape;
            escape_end_ = i + u.length;
            return escape_end_;
        }
        size_t j = i, run = 0;
        while (j < n_ && s_[j] == '\\') {
            const Unit v = unit_at(j);
            if (v.kind != UnitKind::separator) break;
            ++run;
            j += v.length;
        }
        const bool path =
            run >= 2 ? unc_follows(j) : known_root_at(j) || (!prev_name_ && rooted_path_at(j));
        if (path) return redact_from(i);
        prev_name_ = false;
        escape_end_ = j;
        return j;
    }

    size_t path_end(size_t p) const {
        size_t k = p;
        while (k < n_) {
            const char c = s_[k];
            if (c == '\\' && json_) {
                const Unit u = unit_at(k);
                if (u.kind == UnitKind::quote_escape) return k;  // the JSON string goes on
                k += u.length;
                continue;
            }
            if (cls(c) & kTerm) return k;
            ++k;
        }
        return n_;
    }

    size_t redact_from(size_t start) {
        out_.append(s_.data() + copy_from_, start - copy_from_);
        out_.append(kLocalPathMark);
        const size_t end = path_end(start);
        copy_from_ = end;
        escape_end_ = end;
        prev_name_ = false;
        return end;
    }

    std::string_view s_;
    size_t n_;
    std::string& out_;
    bool json_ = false;
    bool prev_name_ = false;  // the unit before the current one can continue a name
    size_t escape_end_ = 0;   // end of the last multi-byte unit (its last byte is no plain letter)
    size_t copy_from_ = 0;
};

}  // namespace

void append_redacted(std::string_view line, std::string& out) { Scanner(line, out).run(); }

std::string redact_local_paths(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    append_redacted(line, out);
    return out;
}

}  // namespace qor::report
