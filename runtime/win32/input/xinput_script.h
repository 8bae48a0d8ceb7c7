#pragma once
// The scripted sandbox gamepad: the script's entries, the controls they combine to at a frame
// and the packed form that decides whether a poll is a new packet. Platform-free, so the rules
// are tested without a provider or a sandbox.

#include <cstddef>
#include <cstdint>
#include <vector>

// One scripted control over the frames [start, end).
struct QorSRWAutoInputEntry {
    uint64_t start;
    uint64_t end;
    uint16_t buttons;
    uint8_t left_trigger;
    uint8_t right_trigger;
    int16_t lx;
    int16_t ly;
    int16_t rx;
    int16_t ry;
};
static_assert(sizeof(QorSRWAutoInputEntry) == 32, "an entry is 32 bytes");

struct QorSRWAutoInputControls {
    uint16_t buttons = 0;
    uint8_t left_trigger = 0;
    uint8_t right_trigger = 0;
    int16_t lx = 0;
    int16_t ly = 0;
    int16_t rx = 0;
    int16_t ry = 0;
};

// Values of 2048 characters or more give no script.
constexpr size_t kQorAutoInputMaxChars = 2047;

// Parses `length` characters of `text`. False (and no entries) when there is no script: empty
// or too long. True otherwise, with the entries that parsed, in script order.
bool qor_srw_auto_input_parse(const char* text, size_t length,
                              std::vector<QorSRWAutoInputEntry>* entries) noexcept;

// The controls the entries give at `frame`.
QorSRWAutoInputControls qor_srw_auto_input_combine(const std::vector<QorSRWAutoInputEntry>& entries,
                                                   uint64_t frame) noexcept;

// buttons | lt << 16 | rt << 24 | LX << 32 | LY << 48, the sticks as unsigned 16-bit fields.
uint64_t qor_srw_auto_input_pack(const QorSRWAutoInputControls& controls) noexcept;
