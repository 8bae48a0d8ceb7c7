#pragma once
// The window's texts in its two languages, indexed by text id. No platform headers: plain wide
// strings.

#include <cstddef>

namespace qor::frontend {

// The text ids: the entries of each table, in order.
enum UiTextId : int {
    kUiTitle,
    kUiBanner,
    kUiNotice,
    kUiLanguageLabel,
    kUiStep1,
    kUiStep2,
    kUiFpsLabel,
    kUiChecklistHeading,
    kUiBrowse,
    kUiAutoDetectSteam,
    kUiConfirmOwnership,
    kUiRecompile,
    kUiPlay,
    kUiCrashReports,
    kUiBugReport,
    kUiForum,
    kUiLogHeading,
    kUiPickGameFolder,
    kUiPickOutputFolder,
    kUiExeMatches,
    kUiExeDiffers,
    kUiExeMissing,
    kUiGameDataOk,
    kUiGameDataMissing,
    kUiToolsOk,
    kUiToolsInsideZip,
    kUiToolsIncomplete,
    kUiLinkerOk,
    kUiLinkerMissing,
    kUiZipTitle,
    kUiZipMessage,
    kUiBuildDoneTitle,
    kUiBuildDoneMessage,
    kUiBuildFailedTitle,
    kUiBuildFailedMessage,
    kUiUnused,  // empty in both tables
    kUiTextIdCount
};

inline constexpr size_t kUiTextCount = kUiTextIdCount;

struct UiTextTable {
    const wchar_t* text[kUiTextCount];
};

extern const UiTextTable kUiTextEnglish;
extern const UiTextTable kUiTextPortuguese;

const UiTextTable& ui_text_table(bool portuguese);
// Empty for an id outside the table.
const wchar_t* ui_text(bool portuguese, int id);

// The two report messages that live outside the tables.
const wchar_t* report_saved_text(bool portuguese);
const wchar_t* report_error_text(bool portuguese);

// Primary language Portuguese (0x16): Portugal and Brazil both get the Brazilian texts.
inline bool ui_language_is_portuguese(unsigned short language_id) {
    return (language_id & 0x3FF) == 0x16;
}

}  // namespace qor::frontend
