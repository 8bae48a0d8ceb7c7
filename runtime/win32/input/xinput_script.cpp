// The auto-input script's parser and combiner.
#include "win32/input/xinput_script.h"

#include <cstdlib>
#include <string>

namespace {

// One script name and all the controls it sets; a zero field means the name leaves that control
// alone.
struct Named {
    const char* name;
    uint16_t buttons;
    uint8_t left_trigger;
    uint8_t right_trigger;
    int16_t lx, ly, rx, ry;
};

// Well beyond the 7849 and 8689 dead zones, yet within int16_t in both directions.
constexpr int16_t kFull = 30000;
const Named kNames[] = {
    {"UP", 0x0001, 0, 0, 0, 0, 0, 0},    {"DOWN", 0x0002, 0, 0, 0, 0, 0, 0},
    {"LEFT", 0x0004, 0, 0, 0, 0, 0, 0},  {"RIGHT", 0x0008, 0, 0, 0, 0, 0, 0},
    {"START", 0x0010, 0, 0, 0, 0, 0, 0}, {"BACK", 0x0020, 0, 0, 0, 0, 0, 0},
    {"LS", 0x0040, 0, 0, 0, 0, 0, 0},    {"RS", 0x0080, 0, 0, 0, 0, 0, 0},
    {"LB", 0x0100, 0, 0, 0, 0, 0, 0},    {"RB", 0x0200, 0, 0, 0, 0, 0, 0},
    {"A", 0x1000, 0, 0, 0, 0, 0, 0},     {"B", 0x2000, 0, 0, 0, 0, 0, 0},
    {"X", 0x4000, 0, 0, 0, 0, 0, 0},     {"Y", 0x8000, 0, 0, 0, 0, 0, 0},
    {"LT", 0, 255, 0, 0, 0, 0, 0},       {"RT", 0, 0, 255, 0, 0, 0, 0},
    {"LX+", 0, 0, 0, kFull, 0, 0, 0},    {"LX-", 0, 0, 0, -kFull, 0, 0, 0},
    {"LY+", 0, 0, 0, 0, kFull, 0, 0},    {"LY-", 0, 0, 0, 0, -kFull, 0, 0},
    {"RX+", 0, 0, 0, 0, 0, kFull, 0},    {"RX-", 0, 0, 0, 0, 0, -kFull, 0},
    {"RY+", 0, 0, 0, 0, 0, 0, kFull},    {"RY-", 0, 0, 0, 0, 0, 0, -kFull},
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The control NAME sets, or false for a name the script does not know.
bool control_of(const std::string& name, QorSRWAutoInputEntry* entry) {
    // The match is exact and case-sensitive, so "a" is not the A button.
    for (const Named& n : kNames) {
        if (name == n.name) {
            entry->buttons = n.buttons;
            entry->left_trigger = n.left_trigger;
            entry->right_trigger = n.right_trigger;
            entry->lx = n.lx;
            entry->ly = n.ly;
            entry->rx = n.rx;
            entry->ry = n.ry;
            return true;
        }
    }
    // A name not in the table may still be a raw button mask, with at least one digit after 0x.
    if (name.size() < 3 || name[0] != '0' || (name[1] != 'x' && name[1] != 'X')) return false;
    // Only the low 16 bits matter, so any number of digits keeps them (no saturation).
    uint32_t value = 0;
    for (size_t i = 2; i < name.size(); ++i) {
        const int digit = hex_digit(name[i]);
        if (digit < 0) return false;
        // For "0x11000" the value runs 0x1, 0x11, 0x110, 0x1100 and then 0x1000, as the mask drops
        // the top digit; the result is the A button.
        value = ((value << 4) | static_cast<uint32_t>(digit)) & 0xFFFFu;
    }
    // Only the buttons are set; the other controls keep the zeros parse_entry gave them.
    entry->buttons = static_cast<uint16_t>(value);
    return true;
}

// An entry reads start:name or start:name:duration, in frames. "120:A:10" holds A from frame 120
// to 129, with end at 130. Without a colon, or with an unknown name, it is rejected.
bool parse_entry(const std::string& text, QorSRWAutoInputEntry* entry) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const size_t second = text.find(':', colon + 1);
    const std::string start_text = text.substr(0, colon);
    const std::string name = text.substr(
        colon + 1, second == std::string::npos ? std::string::npos : second - colon - 1);
    long long duration = 0;
    if (second != std::string::npos)
        duration = std::strtoll(text.c_str() + second + 1, nullptr, 10);
    // A missing, zero or non-numeric duration becomes 15 frames, so "120:A" ends at 135.
    if (duration == 0) duration = 15;
    *entry = {};
    if (!control_of(name, entry)) return false;
    // Negative or huge values wrap as unsigned frame numbers: such an entry covers nothing or
    // the frames its wrapped range names, never anything undefined.
    entry->start = static_cast<uint64_t>(std::strtoll(start_text.c_str(), nullptr, 10));
    // The end is exclusive. A duration of -5 from frame 100 gives an end of 95, which covers no
    // frame.
    entry->end = entry->start + static_cast<uint64_t>(duration);
    return true;
}

}  // namespace

bool qor_srw_auto_input_parse(const char* text, size_t length,
                              std::vector<QorSRWAutoInputEntry>* entries) noexcept {
    // Cleared before the checks, so a refused text leaves no entries from an earlier parse.
    entries->clear();
    if (text == nullptr || length == 0 || length > kQorAutoInputMaxChars) return false;
    // The function is noexcept, so an allocation failure in the strings or the vector must be
    // caught here or the process would terminate.
    try {
        const std::string value(text, length);
        size_t at = 0;
        while (at < value.size()) {
            while (at < value.size() && (value[at] == ' ' || value[at] == ',')) ++at;
            if (at >= value.size()) break;
            // Only a comma ends an entry; spaces are skipped just ahead of one. "10:A 20:B" is
            // therefore a single entry named "A 20" and is dropped.
            size_t end = value.find(',', at);
            if (end == std::string::npos) end = value.size();
            QorSRWAutoInputEntry entry;
            // A bad entry is skipped and the rest still count. The result stays true even if none
            // is left.
            if (parse_entry(value.substr(at, end - at), &entry)) entries->push_back(entry);
            at = end;
        }
    } catch (...) {
        entries->clear();  // out of memory: a script that gives nothing
    }
    return true;
}

QorSRWAutoInputControls qor_srw_auto_input_combine(const std::vector<QorSRWAutoInputEntry>& entries,
                                                   uint64_t frame) noexcept {
    QorSRWAutoInputControls c;
    for (const QorSRWAutoInputEntry& e : entries) {
        // The range is half-open, so an entry ending at 130 and one starting at 130 never overlap.
        if (!(e.start <= frame && frame < e.end)) continue;
        // Overlapping entries add their buttons and keep the stronger trigger, whatever their
        // order. For a stick axis the later entry in the script wins: LX+ followed by LX- gives
        // -30000.
        c.buttons = static_cast<uint16_t>(c.buttons | e.buttons);
        if (e.left_trigger > c.left_trigger) c.left_trigger = e.left_trigger;
        if (e.right_trigger > c.right_trigger) c.right_trigger = e.right_trigger;
        if (e.lx != 0) c.lx = e.lx;
        if (e.ly != 0) c.ly = e.ly;
        if (e.rx != 0) c.rx = e.rx;
        if (e.ry != 0) c.ry = e.ry;
    }
    return c;
}

uint64_t qor_srw_auto_input_pack(const QorSRWAutoInputControls& c) noexcept {
    // Axes pass through uint16_t first so that a negative value does not spread its sign into the
    // bits above: -30000 becomes 0x8AD0 in bits 32 to 47, leaving ly in bits 48 to 63 untouched.
    return static_cast<uint64_t>(c.buttons) | static_cast<uint64_t>(c.left_trigger) << 16 |
           static_cast<uint64_t>(c.right_trigger) << 24 |
           static_cast<uint64_t>(static_cast<uint16_t>(c.lx)) << 32 |
           static_cast<uint64_t>(static_cast<uint16_t>(c.ly)) << 48;
}
