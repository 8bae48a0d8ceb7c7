// The window's two text tables. Entry 35 is empty in both.

#include "ui_text.h"

namespace qor::frontend {

// Holds the window's texts in English and Portuguese and hands them out by number. ui_text checks
// the number, has ui_text_table choose the language and indexes that table, so both tables must
// keep the same meaning at the same position. The numbers in the comments bind nothing: position
// alone counts. Neighbouring literals join into one string, so a lost comma would merge two
// entries and move the later ones down by one. Two report messages stand outside the tables and
// have their own functions. All of it is constant static data, so callers may keep the results and
// must not free them.
const UiTextTable kUiTextEnglish = {{
    /*  0 */ L"QOR x64 Recompiler — ALPHA TEST BUILD (DirectX 9 Only)",
    /*  1 */ L"ALPHA TEST BUILD — DIRECTX 9 ONLY  |  NATIVE x64 RECOMPILER (NO COMPILER NEEDED)",
    /*  2 */
    L"NO game files included. Legal PC copy required. Export diagnostics with Bug Report for "
    L"GitHub Issues.",
    /*  3 */ L"Language:",
    /*  4 */ L"STEP 1 — Legal QOR:K Installation Folder",
    /*  5 */ L"STEP 2 — Output Folder for qor_x64.exe",
    /*  6 */ L"FPS Pacer:",
    /*  7 */ L"PRE-FLIGHT CHECKLIST",
    /*  8 */ L"Browse...",
    /*  9 */ L"Auto-Detect Steam",
    /* 10 */
    L"I confirm I own a legal copy of Voranth: Keldrix and will NOT redistribute compiled "
    L"binaries.",
    /* 11 */ L"RECOMPILE TO x64 (DX9)",
    /* 12 */ L"PLAY QOR x64",
    /* 13 */ L"Crash Reports",
    /* 14 */ L"Bug Report",
    /* 15 */ L"Discord Mods Forum",
    /* 16 */ L"BUILD OUTPUT LOG",
    /* 17 */ L"Select your legally owned Voranth: Keldrix folder",
    /* 18 */ L"Select output folder for your local x64 build",
    /* 19 */ L"[OK] Legal Game EXE detected (SHA-256 matches Profile 819)",
    /* 20 */ L"[WARN] Game EXE detected (SHA-256 differs from Steam Profile 819)",
    /* 21 */ L"[MISSING] Select folder containing VORANTH KELDRIX.exe",
    /* 22 */ L"[OK] GameData\\ & shader archives verified (read-only protected)",
    /* 23 */ L"[MISSING] GameData\\ or shader.dat / shader2.dat not found",
    /* 24 */ L"[OK] Bundled open-source tools (SRW + NASM) & profile metadata ready",
    /* 25 */ L"[MISSING] EXTRACT THE ZIP FIRST! Package folders (bin/ or lib/) were not extracted.",
    /* 26 */ L"[MISSING] Package files incomplete (bin/ or lib/ missing — re-extract the ZIP)",
    /* 27 */
    L"[OK] Portable x64 Linker (LLVM lld-link) & Clean-Room Runtime DLL ready — NO Visual Studio "
    L"required!",
    /* 28 */
    L"[MISSING] Portable linker or runtime DLL missing (bin/lld/lld-link.exe or "
    L"lib/qor_x64_runtime.dll)",
    /* 29 */ L"Extract ZIP Archive First!",
    /* 30 */
    L"It looks like you launched QOR_x64_Recompiler.exe directly from inside the .zip "
    L"file!\n\nPlease close this window, right-click the .zip archive, choose 'Extract All...' to "
    L"a normal folder, and run QOR_x64_Recompiler.exe from the extracted folder.",
    /* 31 */ L"Recompilation Complete!",
    /* 32 */
    L"qor_x64.exe is ready! Click 'PLAY QOR x64' to start.\n\nReminder: DO NOT redistribute "
    L"compiled binaries.\nUse Bug Report to collect diagnostics for GitHub Issues.",
    /* 33 */ L"Recompilation Failed",
    /* 34 */
    L"Recompilation encountered an error. Use Bug Report to include the Build Output Log in a "
    L"GitHub issue.",
    /* 35 */ L"",
}};

// Same order as the English table; a new text goes into both at the same position. Some entries
// quote others and have to change with them: 32 names the button label of entry 12, and 2, 32 and
// 34 name that of entry 14. The status tags are translated too, [WARN] to [AVISO] and [MISSING] to
// [FALTANDO], while [OK] stays, so a test for an English tag would fail on these texts.
const UiTextTable kUiTextPortuguese = {{
    /*  0 */ L"Recompilador QOR x64 — BUILD DE TESTE ALPHA (Apenas DirectX 9)",
    /*  1 */
    L"BUILD DE TESTE ALPHA — APENAS DIRECTX 9  |  RECOMPILADOR x64 NATIVO (SEM VISUAL STUDIO)",
    /*  2 */
    L"NENHUM arquivo do jogo incluído. Cópia legal obrigatória. Exporte diagnósticos para o GitHub "
    L"Issues pelo botão Relatar Bug.",
    /*  3 */ L"Idioma:",
    /*  4 */ L"PASSO 1 — Pasta da Instalação Legal do QOR:K",
    /*  5 */ L"PASSO 2 — Pasta de Saída do qor_x64.exe",
    /*  6 */ L"Limite FPS:",
    /*  7 */ L"VERIFICAÇÃO DE PRÉ-REQUISITOS",
    /*  8 */ L"Procurar...",
    /*  9 */ L"Auto-Detectar Steam",
    /* 10 */
    L"Confirmo que possuo cópia legal de Voranth: Keldrix e NÃO redistribuirei os binários "
    L"gerados.",
    /* 11 */ L"RECOMPILAR PARA x64 (DX9)",
    /* 12 */ L"JOGAR QOR x64",
    /* 13 */ L"Logs de Crash",
    /* 14 */ L"Relatar Bug",
    /* 15 */ L"Fórum no Discord",
    /* 16 */ L"LOG DA RECOMPILAÇÃO",
    /* 17 */ L"Selecione a pasta da sua cópia legal de Voranth: Keldrix",
    /* 18 */ L"Selecione a pasta de saída para sua build local x64",
    /* 19 */ L"[OK] Executável legal detectado (SHA-256 confere com Profile 819)",
    /* 20 */ L"[AVISO] Executável detectado (SHA-256 diferente do Profile 819 da Steam)",
    /* 21 */ L"[FALTANDO] Selecione a pasta com VORANTH KELDRIX.exe",
    /* 22 */ L"[OK] GameData\\ e shaders verificados (protegidos em modo somente leitura)",
    /* 23 */ L"[FALTANDO] GameData\\ ou shader.dat / shader2.dat não encontrados",
    /* 24 */ L"[OK] Ferramentas open-source (SRW + NASM) e metadados do perfil prontos",
    /* 25 */
    L"[FALTANDO] EXTRAIA O ZIP PRIMEIRO! As pastas bin/ e lib/ do recompilador não foram "
    L"extraídas.",
    /* 26 */
    L"[FALTANDO] Arquivos do pacote incompletos (bin/ ou lib/ ausentes — extraia o ZIP inteiro)",
    /* 27 */
    L"[OK] Linker x64 portátil (LLVM lld-link) e Runtime DLL limpo prontos — SEM Visual Studio!",
    /* 28 */
    L"[FALTANDO] Linker portátil ou Runtime DLL ausentes (bin/lld/lld-link.exe ou "
    L"lib/qor_x64_runtime.dll)",
    /* 29 */ L"Extraia o Arquivo ZIP Primeiro!",
    /* 30 */
    L"Parece que você abriu o QOR_x64_Recompiler.exe direto de dentro do arquivo .zip!\n\nFeche "
    L"esta janela, clique com o botão direito no arquivo .zip, escolha 'Extrair Tudo...' para uma "
    L"pasta normal e abra o QOR_x64_Recompiler.exe extraído.",
    /* 31 */ L"Recompilação Concluída!",
    /* 32 */
    L"O qor_x64.exe está pronto! Clique em 'JOGAR QOR x64' para iniciar.\n\nLembrete: NÃO "
    L"redistribua binários compilados.\nUse Relatar Bug para reunir diagnósticos para o GitHub "
    L"Issues.",
    /* 33 */ L"Falha na Recompilação",
    /* 34 */
    L"Ocorreu um erro durante a recompilação. Use Relatar Bug para incluir o log em uma issue no "
    L"GitHub.",
    /* 35 */ L"",
}};

// Returns a reference to one of the two constant tables, so nothing is copied and the reference
// stays valid while the program runs. Indexing the result directly bypasses the range check in
// ui_text.
const UiTextTable& ui_text_table(bool portuguese) {
    return portuguese ? kUiTextPortuguese : kUiTextEnglish;
}

// Looks up one text and falls back to an empty string for a number out of range, so an unknown id
// shows as blank. For example, id 12 gives "PLAY QOR x64", or "JOGAR QOR x64" when portuguese is
// true.
const wchar_t* ui_text(bool portuguese, int id) {
    // The sign is tested before the cast because -1 as size_t becomes a huge number. Id 35 passes
    // this check and yields the table's own empty entry, so a caller cannot tell it from a
    // rejected id.
    if (id < 0 || static_cast<size_t>(id) >= kUiTextCount) return L"";
    return ui_text_table(portuguese).text[id];
}

// Has no id, so ui_text cannot return it. The folder name Bug-Reports stays the same in both
// languages because it names a folder on disk.
const wchar_t* report_saved_text(bool portuguese) {
    return portuguese ? L"Relatório salvo em Bug-Reports." : L"Report saved in Bug-Reports.";
}

// One fixed message for a failed report, also without an id. It takes no error code and so carries
// no cause; it only points the user to the output folder and its permissions.
const wchar_t* report_error_text(bool portuguese) {
    return portuguese
               ? L"Não foi possível gerar o relatório. Confira a pasta de saída e suas permissões."
               : L"Could not create the report. Check your output folder and its permissions.";
}

}  // namespace qor::frontend
