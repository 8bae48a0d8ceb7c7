// The resolution row's label text and the UI panel recompute for the target size.
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/env_switches.h"
#include "core/event_hub.h"
#include "core/low_memory.h"
#include "d3d9/display_settings.h"
#include "patches/code_patcher.h"
#include "patches/menu_hooks.h"
#include "patches/patch_events.h"
#include "patches/resolution_catalog.h"

namespace {

// Room for 64 four-byte tokens. The longest encoded label takes 31 of them, 30 characters plus the
// end token, which is 124 bytes, so raising kMaxLabelTokens past 63 would overrun the buffer.
constexpr size_t kGlyphBuffer = 256;
constexpr size_t kMaxLabelTokens = 30;
constexpr uint32_t kTokenEnd = 0x8000;
constexpr uint32_t kTokenSpace = 0x8001;
constexpr uint32_t kMaxFonts = 0x100000;
// 50 four-byte words. The recompute indexes the quad up to q[49], the height of the last piece.
constexpr uint32_t kQuadBytes = 200;
// The last byte read from the source is src[74], so this is the smallest range that covers it.
constexpr uint32_t kSourceBytes = 75;
// As floats, both sentinels are NaN bit patterns, which a computed panel size would not normally
// produce. They are compared as integers, because a NaN never equals itself as a float.
constexpr uint32_t kSentinelWidth = 0x7FC13371;
constexpr uint32_t kSentinelHeight = 0x7FC13372;

std::atomic<uint32_t> g_label_trace_arms{0};

// Address 0 is refused here, so the result of a failed field lookup can be passed straight in;
// value then stays untouched.
bool read(uint64_t address, uint32_t* value) {
    return address != 0 && qor_srw_patch_read_guest_dword(address, value);
}

// An unreadable word and a stored zero look alike to the caller. qor_srw_menu_set_label_text
// therefore checks the range that holds the words before it uses this.
uint32_t read_or_zero(uint64_t address) {
    uint32_t value = 0;
    return read(address, &value) ? value : 0;
}

const void* host(uint64_t address) { return reinterpret_cast<const void*>(uintptr_t{address}); }

// Laid directly over guest memory, so it must stay eight bytes with this field order. find_glyph
// also needs the table sorted by font, then by character.
struct FontEntry {
    uint16_t font;
    uint16_t character;
    uint32_t glyph;
};

// Lower-bound search for the first entry not below (font, character). With entries (0,'0'),
// (1,'1'), (1,'5') and the key (1,'5'), mid 1 is too small, low becomes 2, high closes on 2, and
// entry 2 matches.
bool find_glyph(const FontEntry* table, uint32_t count, uint16_t font, uint16_t character,
                uint32_t* glyph) {
    uint32_t low = 0, high = count;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        const FontEntry& e = table[mid];
        if (e.font < font || (e.font == font && e.character < character)) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    // low equals count when every entry sorts before the key, so the bound must be tested before
    // the table is indexed.
    if (low < count && table[low].font == font && table[low].character == character) {
        *glyph = table[low].glyph;
        return true;
    }
    return false;
}

// The table is ordered by font first, so a character alone can't be searched by halves. A result
// of 0 may mean font 0 or no match.
uint16_t font_of_first(const FontEntry* table, uint32_t count, uint16_t character) {
    for (uint32_t i = 0; i < count; ++i) {
        if (table[i].character == character) return table[i].font;
    }
    return 0;
}

// The font the game's own text of this record uses.
uint16_t record_font(uint32_t m, uint32_t token_offset, int32_t n, const FontEntry* fonts,
                     uint32_t font_count) {
    const uint64_t tokens_at = qor_srw_patch_guest_field(m, token_offset);
    // n comes from the game's record, so its range is tested before it is turned into a byte size;
    // a negative n would become a huge one.
    if (token_offset != 0 && n >= 2 && n <= 128 && tokens_at != 0 &&
        qor_srw_patch_is_range_readable(host(tokens_at), static_cast<size_t>(n) * 4)) {
        const auto* tokens = static_cast<const uint16_t*>(host(tokens_at));
        // A token is two 16-bit halves, code first. A space token carries its font in the second
        // half, so it names the font directly.
        for (int32_t i = 0; i < n; ++i) {
            if (tokens[2 * i] == kTokenEnd) break;
            if (tokens[2 * i] == kTokenSpace) return tokens[2 * i + 1];
        }
        const uint16_t first = tokens[0];
        // Without a space, the first glyph is looked up backwards in the font table. Only entries
        // from '0' to 'z' count, and the first one that shares the glyph decides the font.
        if ((first & 0x8000) == 0) {
            for (uint32_t i = 0; i < font_count; ++i) {
                if (fonts[i].glyph == first && fonts[i].character >= '0' &&
                    fonts[i].character <= 'z') {
                    return fonts[i].font;
                }
            }
        }
    }
    return font_of_first(fonts, font_count, '1');
}

// Allocated on first use and then reused for each label. The game's record keeps pointing into
// this block after a label is set, so it must not be freed or moved while the record is in use.
uint8_t* glyph_buffer(QorSRWResolutionCatalogState& state) {
    if (state.glyph_buffer != nullptr) return state.glyph_buffer;
    void* block = qor_srw_lowmem_alloc(kGlyphBuffer, PAGE_READWRITE, false, 0);
    if (block == nullptr) return nullptr;
    // The address is later stored as a 32-bit value, so the whole block has to end at or below 4
    // GiB.
    if (reinterpret_cast<uint64_t>(block) + kGlyphBuffer > 0x100000000ull) {
        qor_srw_lowmem_free(block);
        return nullptr;
    }
    state.glyph_buffer = static_cast<uint8_t*>(block);
    return state.glyph_buffer;
}

float f32(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Returns false at 1280x720, where both scales would be 1. On false, w and h may still have been
// written and must not be used.
bool target_for_quad(uint32_t* w, uint32_t* h) {
    if (!qor_srw_display_override_active()) return false;
    qor_srw_menu_current_target_size(w, h);
    return *w != 0 && *h != 0 && !(*w == 1280 && *h == 720);
}

// Halves go upwards for negative values too: -2.5 becomes -2, where std::round gives -3. Centred
// panels start at negative positions, so the difference shows there.
float round_half_up(float x) { return std::floor(x + 0.5f); }

}  // namespace

bool qor_srw_menu_frame_trace_enabled() noexcept {
    wchar_t value[16];
    // The call returns the length without the terminator, so only the exact text 1 enables the
    // trace; an unset variable gives 0 and a longer value gives another length.
    return GetEnvironmentVariableW(qor::env::kFrameTrace.wide, value, 16) == 1 && value[0] == L'1';
}

uint32_t qor_srw_menu_row_label_object(uint32_t row) noexcept {
    uint32_t owner = 0, index = 0, table = 0, count = 0, object = 0;
    if (row == 0 || !read(qor_srw_patch_guest_field(row, 24), &owner) || owner == 0) return 0;
    if (!read(qor_srw_patch_guest_field(row, 60), &index)) return 0;
    if (!read(qor_srw_patch_guest_field(owner, 124), &table) || table == 0) return 0;
    if (!read(qor_srw_patch_guest_field(owner, 128), &count) || index >= count) return 0;
    // Entries are 1024 bytes apart with the object's address at byte 1008, so index 2 reads table
    // + 3056. The 64-bit product keeps a large index from wrapping.
    const uint64_t entry = qor_srw_patch_guest_field(table, uint64_t{index} * 1024 + 1008);
    if (!read(entry, &object)) return 0;
    return object;
}

// Follows the row's object to its holder, then to the block m, and through m's message and line
// tables to one text record, which is redirected to the runtime's own tokens. Each check that can
// return false comes before the first guest write, so a failure leaves the game's record
// unchanged.
bool qor_srw_menu_set_label_text(QorSRWResolutionCatalogState& state, uint32_t row,
                                 const std::string& label) noexcept {
    if (label.empty() || row == 0) return false;
    const uint32_t object = qor_srw_menu_row_label_object(row);
    if (object == 0 || !qor_srw_patch_is_range_readable(host(object), 192)) return false;
    uint32_t holder = 0, m = 0;
    if (!read(qor_srw_patch_guest_field(object, 20), &holder) || holder == 0) return false;
    const auto msg = static_cast<int32_t>(read_or_zero(qor_srw_patch_guest_field(object, 168)));
    const auto line = static_cast<int32_t>(read_or_zero(qor_srw_patch_guest_field(object, 172)));
    // Both indexes are compared as unsigned further down, so negative values are turned away
    // first.
    if (msg < 0 || line < 0) return false;
    if (!read(qor_srw_patch_guest_field(holder, 4), &m) || m == 0) return false;
    if (!qor_srw_patch_is_range_readable(host(m), 16)) return false;
    const uint32_t table_offset = read_or_zero(m);
    const uint32_t message_count = read_or_zero(qor_srw_patch_guest_field(m, 4));
    const uint32_t font_offset = read_or_zero(qor_srw_patch_guest_field(m, 8));
    const uint32_t font_count = read_or_zero(qor_srw_patch_guest_field(m, 12));
    if (table_offset == 0 || static_cast<uint32_t>(msg) >= message_count || font_offset == 0 ||
        font_count < 1 || font_count > kMaxFonts) {
        return false;
    }
    // Table positions are offsets from m. With a table offset of 0x100, message 3 is at m + 0x130;
    // the lines below work the same way with 20-byte entries.
    const uint64_t message =
        qor_srw_patch_guest_field(m, uint64_t{table_offset} + uint64_t(msg) * 16);
    uint32_t line_table = 0, line_count = 0;
    if (!read(message, &line_table) || line_table == 0) return false;
    if (!read(qor_srw_patch_guest_field(message, 4), &line_count) ||
        static_cast<uint32_t>(line) >= line_count) {
        return false;
    }
    const uint64_t line_entry =
        qor_srw_patch_guest_field(m, uint64_t{line_table} + uint64_t(line) * 20);
    uint32_t record_offset = 0, line_flag = 0;
    if (!read(line_entry, &record_offset) || record_offset == 0) return false;
    if (!read(qor_srw_patch_guest_field(line_entry, 4), &line_flag) ||
        static_cast<int32_t>(line_flag) < 1) {
        return false;
    }
    const uint64_t record = qor_srw_patch_guest_field(m, record_offset);
    // Writable, not just readable, because the words at 0, 12 and 16 are replaced below.
    if (record == 0 || !qor_srw_patch_is_range_writable(host(record), 24)) return false;
    const uint64_t font_at = qor_srw_patch_guest_field(m, font_offset);
    if (font_at == 0 ||
        !qor_srw_patch_is_range_readable(host(font_at), static_cast<size_t>(font_count) * 8)) {
        return false;
    }
    const auto* fonts = static_cast<const FontEntry*>(host(font_at));

    // The font, token count and width are taken from the record only when the block, message or
    // line changes. After the first write the record holds this function's own values, and
    // measuring those again would scale the width from an already scaled one.
    if (!state.label_key_set || state.label_mcd != m || state.label_msg_idx != msg ||
        state.label_line_idx != line) {
        state.label_key_set = true;
        state.label_mcd = m;
        state.label_msg_idx = msg;
        state.label_line_idx = line;
        const uint32_t token_offset = read_or_zero(record);
        const auto n = static_cast<int32_t>(read_or_zero(qor_srw_patch_guest_field(record, 12)));
        const auto width =
            static_cast<int32_t>(read_or_zero(qor_srw_patch_guest_field(record, 16)));
        state.label_font_id = record_font(m, token_offset, n, fonts, font_count);
        state.label_initial_tokens = n;
        state.label_initial_width = width;
    }

    uint8_t* buffer = glyph_buffer(state);
    if (buffer == nullptr) return false;
    const uint16_t font = state.label_font_id;
    uint32_t tokens[kMaxLabelTokens + 1];
    uint32_t count = 0;
    for (size_t i = 0; i < label.size() && i < kMaxLabelTokens; ++i) {
        // Going through unsigned char keeps bytes above 127 from being sign-extended into 0xFFxx
        // codes that match nothing.
        const auto character = static_cast<uint16_t>(static_cast<unsigned char>(label[i]));
        uint32_t glyph = 0;
        if (character == ' ') {
            // Font 3 gives the space token 0x00038001.
            tokens[count++] = kTokenSpace | (uint32_t{font} << 16);
        } else if (find_glyph(fonts, font_count, font, character, &glyph) ||
                   (font != 0 && find_glyph(fonts, font_count, 0, character, &glyph))) {
            // A character found neither in the chosen font nor in font 0 adds no token, so the
            // label gets shorter instead of failing.
            tokens[count++] = glyph & 0xFFFF;
        }
    }
    if (count == 0) return false;
    tokens[count] = kTokenEnd;
    std::memcpy(buffer, tokens, (count + 1) * 4);

    const auto buffer_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
    // Stored relative to m, like the offset it replaces. A buffer below m makes the subtraction
    // wrap, and a 32-bit addition of m undoes that: 0x10000000 - 0x30000000 is 0xE0000000.
    qor_srw_patch_write_guest_dword(record, buffer_address - m);
    // The stored count includes the end token, which is why the width calculation below uses
    // initial - 1.
    qor_srw_patch_write_guest_dword(qor_srw_patch_guest_field(record, 12), count + 1);
    const int64_t initial = state.label_initial_tokens;
    const int64_t width = state.label_initial_width;
    if (initial > 1 && width > 0) {
        // Keeps the original average width per token, rounded to nearest. With 10 initial tokens,
        // width 100 and 14 new ones, (1400 + 4) / 9 gives 156. An initial count of 1 would divide
        // by zero and is excluded above.
        const int64_t scaled = (int64_t{count} * width + (initial - 1) / 2) / (initial - 1);
        qor_srw_patch_write_guest_dword(qor_srw_patch_guest_field(record, 16),
                                        static_cast<uint32_t>(scaled));
    }
    qor_srw_patch_write_guest_dword(qor_srw_patch_guest_field(object, 184), 0);

    try {
        // Only a changed label is reported, so setting the same text again still writes the record
        // but emits no event.
        if (label != state.last_label) {
            state.last_label = label;
            char detail[256];
            std::snprintf(detail, sizeof detail,
                          "{\"label\":\"%s\",\"msg_idx\":%d,\"font_id\":%u,\"tokens\":%u,"
                          "\"mcd_base\":\"0x%08x\",\"buf\":\"0x%08x\"}",
                          label.c_str(), msg, unsigned{font}, count, m, buffer_address);
            qor_srw_patch_emit("display", "menu-res-text", count, detail);
            // The counter advances only while tracing is enabled, so the first four label changes
            // seen with tracing on arm a frame trace.
            if (qor_srw_menu_frame_trace_enabled() && g_label_trace_arms.fetch_add(1) < 4) {
                qor_srw_event_frame_trace_arm(25);
            }
        }
    } catch (...) {
        // Out of memory for the remembered label: the text is written all the same.
    }
    return true;
}

// Saves the panel's size words and puts the sentinels in their place, so that
// qor_srw_menu_on_quad_after can tell whether the game's code wrote a new size in between. The
// same three-word state must be passed to both calls.
extern "C" void qor_srw_menu_on_quad_before(uint32_t source, uint32_t quad,
                                            uint32_t* state) noexcept {
    if (state == nullptr) return;
    // Cleared before any early return; state[2] stays 0 unless sentinels were really written, and
    // the second half then does nothing.
    state[0] = state[1] = state[2] = 0;
    uint32_t w = 0, h = 0;
    if (source == 0 || quad == 0 || !target_for_quad(&w, &h)) return;
    if (!qor_srw_patch_are_ranges_accessible(host(quad), kQuadBytes, true, host(source),
                                             kSourceBytes, false)) {
        return;
    }
    auto* q = static_cast<uint32_t*>(const_cast<void*>(host(quad)));
    state[0] = q[4];
    state[1] = q[5];
    q[4] = kSentinelWidth;
    q[5] = kSentinelHeight;
    state[2] = 1;
}

// Either restores the saved size, when the sentinels are still there, or recomputes the panel as
// three pieces side by side for the target size.
extern "C" void qor_srw_menu_on_quad_after(uint32_t source, uint32_t quad,
                                           uint32_t* state) noexcept {
    if (state == nullptr || state[2] == 0 || source == 0 || quad == 0) return;
    const bool source_readable = qor_srw_patch_are_ranges_accessible(
        host(quad), kQuadBytes, true, host(source), kSourceBytes, false);
    // An unreadable source still lets the sentinels be removed, which needs only the quad. The
    // recompute further down requires both.
    if (!source_readable && !qor_srw_patch_is_range_writable(host(quad), kQuadBytes)) return;
    auto* live = static_cast<uint32_t*>(const_cast<void*>(host(quad)));
    // The game's code left the size alone, so there is no new layout to adjust and the old words
    // go back.
    if (live[4] == kSentinelWidth && live[5] == kSentinelHeight) {
        live[4] = state[0];
        live[5] = state[1];
        return;
    }
    uint32_t w = 0, h = 0;
    if (!target_for_quad(&w, &h) || !source_readable) return;
    const auto* src = static_cast<const uint8_t*>(host(source));
    // The work is done on a copy. Words 4 to 19 are never assigned, so they return to the quad
    // unchanged.
    uint32_t raw[kQuadBytes / 4];
    std::memcpy(raw, live, kQuadBytes);
    float q[kQuadBytes / 4];
    std::memcpy(q, raw, kQuadBytes);
    uint32_t word;
    std::memcpy(&word, src + 12, 4);
    const float limit_x = f32(word);
    std::memcpy(&word, src + 16, 4);
    const float limit_y = f32(word);
    std::memcpy(&word, src + 20, 4);
    const float cap_x = f32(word);
    std::memcpy(&word, src + 24, 4);
    const float cap_y = f32(word);
    int32_t anchor_x, anchor_y;
    std::memcpy(&anchor_x, src + 28, 4);
    std::memcpy(&anchor_y, src + 32, 4);
    const bool mirror_x = src[73] != 0;
    const bool mirror_y = src[74] != 0;

    const float X = q[4], Y = q[5], U0 = q[6], V0 = q[7], SW = q[8], SH = q[9], KU = q[10],
                KV = q[11];
    const float sx = static_cast<float>(w) / 1280.0f;
    const float sy = static_cast<float>(h) / 720.0f;
    // Anchor 1 centres the panel on the origin, anchor 2 ends it at scale, and other values start
    // it at 0. With size 300 and scale 1.5, these give -150, -298.5 and 0.
    const auto place = [](int32_t anchor, float size, float scale) {
        return anchor == 1 ? -0.5f * size : anchor == 2 ? scale - size : 0.0f;
    };
    const float x = place(anchor_x, X, sx);
    const float y = place(anchor_y, Y, sy);
    q[0] = x;
    q[1] = y;
    q[2] = 0.0f;
    q[3] = 0.0f;

    // Splits the width into two borders and a middle. With SW 64, both limits 24, sx 1.5 and X
    // 300, B is 24, Bs 36, Fb 24, mid 228 and midU 16. Capping Bs at half of X keeps the borders
    // from overlapping on a narrow panel.
    const float B = std::fmin(0.5f * SW, limit_x);
    const float Bs = std::fmin(B * sx, 0.5f * X);
    const float Fb = std::fmin(Bs / sx, cap_x);
    const float mid = std::fmax(0.0f, X - 2.0f * Bs);
    const float midU = std::fmin(mid / sx, SW - 2.0f * Fb);
    const float I = std::fmin(0.5f * SH, limit_y);
    const float Is = std::fmin(I * sy, 0.5f * Y);
    const float Iu = std::fmin(Is / sy, cap_y);
    const float xr = round_half_up(x), yr = round_half_up(y), G = round_half_up(Bs),
                Mw = round_half_up(mid);
    // The height is the sum of separately rounded parts, so it can differ from a rounded Y: for Y
    // 100 and Is 20.5 it is 59 + 42 = 101.
    const float Ht = round_half_up(std::fmax(0.0f, Y - 2.0f * Is)) + 2.0f * round_half_up(Is);
    const float vTop = I + V0;
    const float vBot = SH - 2.0f * Iu + vTop;
    const float vA = mirror_y ? vBot : vTop;
    const float vB = mirror_y ? vTop : vBot;

    // Left and right texture edge of each piece, in screen order. Mirroring swaps the two edges
    // and takes each border from the opposite side of the texture.
    float u[3][2];
    if (!mirror_x) {
        u[0][0] = U0 + 1.0f, u[0][1] = U0 + 1.0f + Fb;
        u[1][0] = U0 + B, u[1][1] = U0 + B + midU;
        u[2][0] = U0 + SW - Fb, u[2][1] = U0 + SW;
    } else {
        u[0][0] = U0 + SW, u[0][1] = U0 + SW - Fb;
        u[1][0] = U0 + B + midU, u[1][1] = U0 + B;
        u[2][0] = U0 + Fb, u[2][1] = U0;
    }
    // Unmirrored, the left piece starts one texel into the texture, so it moves right by sx and
    // narrows by sx. Its right edge stays at xr + G, where the middle begins: with sx 1.5 and G
    // 36, it runs from 1.5 to 36.
    const float piece_x[3] = {mirror_x ? xr : xr + sx, xr + G, xr + G + Mw};
    const float piece_w[3] = {mirror_x ? G : G - sx, Mw, G};
    for (int i = 0; i < 3; ++i) {
        float* rect = q + 20 + 4 * i;
        rect[0] = u[i][0] * KU;
        rect[1] = KV * vA;
        rect[2] = u[i][1] * KU;
        rect[3] = KV * vB;
        float* position = q + 32 + 4 * i;
        position[0] = piece_x[i];
        position[1] = yr;
        position[2] = 0.0f;
        position[3] = vB;
        float* size = q + 44 + 2 * i;
        // A border narrower than sx would get a negative width; such a piece is collapsed to zero
        // in both directions.
        const bool visible = piece_w[i] > 0.0f && Ht > 0.0f;
        size[0] = visible ? piece_w[i] : 0.0f;
        size[1] = visible ? Ht : 0.0f;
    }
    std::memcpy(live, q, kQuadBytes);
}
