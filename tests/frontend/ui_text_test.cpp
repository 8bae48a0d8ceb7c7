// The window's text tables: the entries whose bytes are easy to get wrong, and the shape of the
// tables (the window tests compare every caption with them).

#include "ui_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace qor::frontend;

// Compares chosen entries character by character, then checks every index for gaps. The chosen
// ones hold dashes, accents, backslashes or line breaks, which a wrong source encoding or escape
// would alter.
TEST(UiText, TablesHoldTheirTexts) {
    struct Case {
        bool portuguese;
        int id;
        const wchar_t* text;
    };
    const Case cases[] = {
        {false, 0, L"QOR x64 Recompiler \u2014 ALPHA TEST BUILD (DirectX 9 Only)"},
        {false, 1,
         L"ALPHA TEST BUILD \u2014 DIRECTX 9 ONLY  |  NATIVE x64 RECOMPILER (NO COMPILER NEEDED)"},
        {false, 22, L"[OK] GameData\\ & shader archives verified (read-only protected)"},
        {false, 30,
         L"It looks like you launched QOR_x64_Recompiler.exe directly from inside the .zip "
         L"file!\n\n"
         L"Please close this window, right-click the .zip archive, choose 'Extract All...' to a "
         L"normal "
         L"folder, and run QOR_x64_Recompiler.exe from the extracted folder."},
        {false, 32,
         L"qor_x64.exe is ready! Click 'PLAY QOR x64' to start.\n\nReminder: DO NOT redistribute "
         L"compiled binaries.\nUse Bug Report to collect diagnostics for GitHub Issues."},
        {true, 1,
         L"BUILD DE TESTE ALPHA \u2014 APENAS DIRECTX 9  |  RECOMPILADOR x64 NATIVO (SEM VISUAL "
         L"STUDIO)"},
        {true, 7, L"VERIFICA\u00c7\u00c3O DE PR\u00c9-REQUISITOS"},
        {true, 10,
         L"Confirmo que possuo c\u00f3pia legal de Voranth: Keldrix e N\u00c3O redistribuirei os "
         L"bin\u00e1rios gerados."},
        {true, 26,
         L"[FALTANDO] Arquivos do pacote incompletos (bin/ ou lib/ ausentes \u2014 extraia o ZIP "
         L"inteiro)"},
        {true, 34,
         L"Ocorreu um erro durante a recompila\u00e7\u00e3o. Use Relatar Bug para incluir o log em "
         L"uma "
         L"issue no GitHub."},
    };
    // The number printed on failure is the entry's id alone; both languages use the same ids, so
    // the text shown tells which table is meant.
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(ui_text(c.portuguese, c.id)), c.text) << c.id;

    // Every text exists in both languages and was translated; entry 35 is empty in both.
    for (int id = 0; id < 35; ++id) {
        // An entry missing from the English table would show as empty, and one left untranslated
        // would equal its counterpart. A new text that is the same in both languages would fail
        // here.
        EXPECT_NE(std::wstring(ui_text(false, id)), L"") << id;
        EXPECT_NE(std::wstring(ui_text(false, id)), std::wstring(ui_text(true, id))) << id;
    }
    EXPECT_EQ(std::wstring(ui_text(false, 35)), L"");
    EXPECT_EQ(std::wstring(ui_text(true, 35)), L"");
    // Ids just outside the table, 36 and -1, must give an empty string and not null, because a
    // std::wstring cannot be built from a null pointer.
    EXPECT_EQ(std::wstring(ui_text(false, 36)), L"");
    EXPECT_EQ(std::wstring(ui_text(true, -1)), L"");

    // These two messages come from functions of their own, outside the numbered table, so the loop
    // above does not reach them.
    EXPECT_EQ(std::wstring(report_saved_text(true)), L"Relat\u00f3rio salvo em Bug-Reports.");
    EXPECT_EQ(std::wstring(report_error_text(true)),
              L"N\u00e3o foi poss\u00edvel gerar o relat\u00f3rio. Confira a pasta de sa\u00edda e "
              L"suas permiss\u00f5es.");
}

TEST(UiText, PortugueseForEveryPortugueseUiLanguage) {
    // The low ten bits of a Windows language id name the language and the rest the region. 0x0416
    // and 0x0816 both reduce to 0x16, which is Portuguese, while Galician 0x0456 reduces to 0x56
    // and must not match.
    const std::pair<unsigned short, bool> cases[] = {
        {0x0416, true},   // Brazil
        {0x0816, true},   // Portugal
        {0x0016, true},   // neutral Portuguese
        {0x0409, false},  // English (United States)
        {0x0C0A, false},  // Spanish
        {0x0456, false},  // Galician
    };
    for (const auto& [language, portuguese] : cases) {
        EXPECT_EQ(ui_language_is_portuguese(language), portuguese) << std::hex << language;
    }
}
