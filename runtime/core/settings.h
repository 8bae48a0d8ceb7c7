#pragma once
// The runtime's settings file qor_x64_paths.ini: its record with defaults and the text rules
// used to read it. Everything here works on UTF-8 bytes; only the loader touches the system.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct QorSRWIniSettings {
    // Display part (its first 24 bytes are the display settings record).
    int32_t renderer = 0;      // dx9
    int32_t display_mode = 0;  // vanilla
    uint32_t width = 0;        // 0 x 0: the desktop size
    uint32_t height = 0;
    int32_t vsync = -1;  // auto
    uint8_t ultrawide = 0;
    // Camera input part.
    uint8_t mouse_raw_input = 1;
    float mouse_sensitivity = 1.0f;
    uint8_t free_camera = 1;
    uint32_t free_camera_toggle_vk = 0x77;  // F8
    // Frame pacing.
    double fps_limit = 60.0;
    uint8_t fps_limit_set = 0;
    uint8_t ini_found = 0;
};
static_assert(offsetof(QorSRWIniSettings, mouse_raw_input) == 21);
static_assert(offsetof(QorSRWIniSettings, mouse_sensitivity) == 24);

// Reads <exe dir>\qor_x64_paths.ini. Never fails: what cannot be read keeps its default.
QorSRWIniSettings qor_srw_config_load_settings() noexcept;
// The same for a given file.
QorSRWIniSettings qor_srw_config_load_settings_from(const std::wstring& ini_path) noexcept;

// True only when the variable exists and is exactly "1".
bool qor_srw_config_env_flag(const wchar_t* name) noexcept;

// ASCII white space (space, TAB, LF, VT, FF, CR) removed at both ends.
std::string qor_srw_config_trim(std::string_view text);
// Cut at the first '#' or ';', then trimmed.
std::string qor_srw_config_strip_comment(std::string_view text);
// A to Z lowered, every other byte unchanged.
std::string qor_srw_config_ascii_lower(std::string_view text);
// Spaces and TABs removed at both ends (the game-directory reader's trimming).
std::string qor_srw_paths_trim_blanks(std::string_view text);

// Numbers are decimal only: no "nan", "inf" or hexadecimal forms, nothing out of range.
// The longest leading decimal floating-point number after leading white space.
bool qor_srw_config_parse_double_prefix(std::string_view text, double* value);
// The whole text as one finite single-precision decimal number.
bool qor_srw_config_parse_float_exact(std::string_view text, float* value);
// The longest leading unsigned decimal integer after white space and an optional sign; a minus
// sign negates modulo 2^32 and a magnitude beyond 32 bits gives 0xFFFFFFFF.
bool qor_srw_config_parse_u32_prefix(std::string_view text, uint32_t* value);

// Applies the settings file one line at a time (each line without its LF).
class QorSRWIniReader {
public:
    explicit QorSRWIniReader(QorSRWIniSettings& settings) : settings_(settings) {}
    void line(std::string_view text);
    // At the end of the file: a width and height given after the last resolution line win.
    void finish();

private:
    void apply(const std::string& key, const std::string& value);

    QorSRWIniSettings& settings_;
    std::optional<uint32_t> pending_width_;
    std::optional<uint32_t> pending_height_;
};

// For a game_dir line of the settings file, its value (UTF-8, surrounding quotes removed, no
// comment cut off); nothing for every other line.
std::optional<std::string> qor_srw_paths_game_dir_value(std::string_view line);

// Splits a byte stream into LF-separated lines. A UTF-8 byte-order mark at the very start is
// dropped. A line longer than the limit cannot be a setting and is dropped whole, so that a
// huge file without line ends does not have to fit in memory.
class QorSRWLineSplitter {
public:
    static constexpr size_t kMaxLine = 1 << 20;
    using Sink = std::function<void(std::string_view)>;

    explicit QorSRWLineSplitter(Sink sink) : sink_(std::move(sink)) {}
    void feed(std::string_view bytes);
    // The last line when the file does not end with LF.
    void finish();

private:
    void split(std::string_view bytes);
    void append(std::string_view part);

    Sink sink_;
    std::string head_;  // the first bytes, until they are known not to be a byte-order mark
    bool head_done_ = false;
    std::string line_;
    bool overlong_ = false;
};
