// The build's own file rewrites on disk: compaction (with the NASM proof), binding (with a real
// link), the settings file and the launcher.

#include "build_steps.h"

#include <gtest/gtest.h>

#include <map>

#include "format/assembly_compactor.h"
#include "format/launcher_text.h"
#include "format/paths_ini_text.h"
#include "frontend_test_util.h"
#include "helpers.h"

using namespace qor::frontend;
using namespace fe_test;

namespace {

std::wstring translation() { return fixture_package() + L"\\bin\\srw\\translation"; }

// Returns plain files only, sorted so that a comparison doesn't depend on the order the file
// system lists them in. A folder that can't be searched gives an empty list. The sort goes by
// character code: "seg.inc" comes before "seg0000.inc" because a dot is below a digit, and
// "seg_big.inc" comes after both.
std::vector<std::wstring> file_names(const std::wstring& dir) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW e;
    HANDLE f = FindFirstFileW((dir + L"\\*").c_str(), &e);
    if (f == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(e.cFileName);
    } while (FindNextFileW(f, &e));
    FindClose(f);
    std::sort(names.begin(), names.end());
    return names;
}

// Runs a stand-in tool the way the pipeline does.
ChildResult run_tool(const std::wstring& command, const std::wstring& folder) {
    ChildResult r;
    // Starts at 1 so that a code left unset by the call doesn't read as success.
    uint32_t code = 1;
    r.started = run_captured_process(command, folder, r.output, code);
    r.exit_code = code;
    return r;
}

ChildResult assemble(const std::wstring& folder) {
    return run_tool(quoted(fixture_package() + L"\\bin\\nasm\\nasm.exe") +
                        L" -O1 -f win64 -I ./ -I \"" + fixture_package() +
                        L"\\bin\\srw\\x64-support/\" qor-srw-x64.asm -o qor-srw-x64.obj",
                    folder);
}

// Reads in the machine's own byte order, which on x64 matches COFF's little-endian fields. The
// caller must make sure that all the bytes lie inside b.
uint32_t u32(const std::string& b, size_t at) { return *reinterpret_cast<const uint32_t*>(&b[at]); }
uint16_t u16(const std::string& b, size_t at) { return *reinterpret_cast<const uint16_t*>(&b[at]); }

// Every section of a COFF object: name, characteristics, raw contents and relocations.
std::map<std::string, std::string> coff_sections(const std::string& obj) {
    // Keyed by name, so the order of the sections doesn't matter in a comparison, but a second
    // section of the same name would replace the first.
    std::map<std::string, std::string> sections;
    for (uint16_t i = 0; i < u16(obj, 2); ++i) {
        // Section headers follow the 20-byte file header at 40 bytes each, so the third one starts
        // at 100. This holds only for an object without an optional header.
        const size_t h = 20 + 40 * i;
        // A name of eight characters fills its field with no NUL after it, hence the bounded
        // length.
        std::string name(obj.c_str() + h, strnlen(obj.c_str() + h, 8));
        std::string body = obj.substr(h + 36, 4);  // characteristics
        // File offsets are used to fetch the bytes but aren't kept in the body, so equal contents
        // placed elsewhere in the file still compare equal.
        body += obj.substr(u32(obj, h + 20), u32(obj, h + 16));
        // Each relocation record is ten bytes and holds a symbol table index, so equal bodies also
        // need the symbols to be numbered alike.
        body += obj.substr(u32(obj, h + 24), 10 * u16(obj, h + 32));
        sections[name] = body;
    }
    return sections;
}

}  // namespace

TEST(CompactAssembly, RewritesTheStageFolderAndAssemblesToTheSameSections) {
    const std::wstring base = scratch_dir();
    const std::wstring stage = base + L"\\stage";
    copy_tree(translation(), stage);
    // A segment bigger than the compactor's read buffer.
    std::string big;
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i)
        big += (i % 1000 == 0 ? "label" + std::to_string(i) + ":\n"
                              : "db " + std::to_string(i % 256) + "\n");
    write_bytes(stage + L"\\seg_big.inc", big);
    CreateDirectoryW((stage + L"\\seg_folder.inc").c_str(), nullptr);

    const std::wstring compact = stage + L"\\compact";
    ASSERT_TRUE(compact_assembly(stage, compact));
    EXPECT_EQ(file_names(compact),
              (std::vector<std::wstring>{L"extern.inc", L"misc.inc", L"qor-srw-x64.asm", L"seg.inc",
                                         L"seg0000.inc", L"seg0001.inc", L"seg0002.inc",
                                         L"seg_big.inc", L"seg_zz_options.inc"}));
    EXPECT_EQ(read_file_bytes(compact + L"\\misc.inc"), "%define tbyte tword\n%define NDEBUG\n");
    EXPECT_EQ(read_file_bytes(compact + L"\\extern.inc"),
              "extern __imp_x86_mov_mem_reg_32\nextern __imp_x86_mov_reg_mem_32\nextern "
              "__imp_x86_read_fs_dword\n");
    EXPECT_EQ(read_file_bytes(compact + L"\\qor-srw-x64.asm"),
              read_file_bytes(stage + L"\\qor-srw-x64.asm"));
    EXPECT_EQ(read_file_bytes(compact + L"\\seg_big.inc"), compact_segment_text(big));
    EXPECT_EQ(read_file_bytes(compact + L"\\seg0001.inc").substr(0, 12), "run600:\ndb 1");

    // The proof: NASM makes byte-identical sections of the original and the compacted text.
    DeleteFileW((stage + L"\\seg_big.inc").c_str());
    ASSERT_TRUE(compact_assembly(stage, compact));  // again, over its own earlier files
    const std::wstring original = base + L"\\original";
    copy_tree(stage, original);
    remove_tree(original + L"\\compact");
    CopyFileW((compact + L"\\misc.inc").c_str(), (original + L"\\misc.inc").c_str(), FALSE);
    CopyFileW((compact + L"\\extern.inc").c_str(), (original + L"\\extern.inc").c_str(), FALSE);
    for (const std::wstring& folder : {original, compact}) {
        const ChildResult r = assemble(folder);
        ASSERT_TRUE(r.started);
        ASSERT_EQ(r.exit_code, 0u) << r.output;
    }
    const std::string compact_obj = read_file_bytes(compact + L"\\qor-srw-x64.obj");
    EXPECT_LT(read_file_bytes(compact + L"\\seg0001.inc").size(),
              read_file_bytes(stage + L"\\seg0001.inc").size());
    const auto a = coff_sections(read_file_bytes(original + L"\\qor-srw-x64.obj"));
    const auto b = coff_sections(compact_obj);
    EXPECT_EQ(a.size(), 3u);  // .text .data .tls
    EXPECT_EQ(a, b);
}

TEST(CompactAssembly, Failures) {
    const std::wstring base = scratch_dir();
    {
        const std::wstring stage = base + L"\\no-asm";
        copy_tree(translation(), stage);
        DeleteFileW((stage + L"\\qor-srw-x64.asm").c_str());
        EXPECT_FALSE(compact_assembly(stage, stage + L"\\compact"));
        EXPECT_TRUE(exists(stage + L"\\compact\\seg0001.inc"));  // written before the failure
    }
    {
        const std::wstring stage = base + L"\\blocked-output";
        copy_tree(translation(), stage);
        CreateDirectoryW((stage + L"\\compact").c_str(), nullptr);
        // A folder sitting on the name of an output file makes writing that one file fail.
        CreateDirectoryW((stage + L"\\compact\\seg0001.inc").c_str(), nullptr);
        EXPECT_FALSE(compact_assembly(stage, stage + L"\\compact"));
    }
    {
        // No external_procedures.sci: an empty extern.inc.
        const std::wstring stage = base + L"\\no-externs";
        copy_tree(translation(), stage);
        DeleteFileW((stage + L"\\external_procedures.sci").c_str());
        ASSERT_TRUE(compact_assembly(stage, stage + L"\\compact"));
        EXPECT_EQ(read_file_bytes(stage + L"\\compact\\extern.inc"), "");
    }
}

TEST(BindCoffSymbols, BoundObjectLinksAgainstTheRenamedExports) {
    const std::wstring base = scratch_dir();
    const std::wstring app = base + L"\\app";
    CreateDirectoryW(app.c_str(), nullptr);
    CreateDirectoryW((app + L"\\src").c_str(), nullptr);
    CreateDirectoryW((app + L"\\src\\host").c_str(), nullptr);
    write_bytes(app + L"\\src\\host\\missing_names.h",
                "// imports the runtime lacks\n\"Zero\",\n\"SomeMissingApi\",\nno quotes "
                "here\n\"Two\", \"x\"\n"
                "one \" quote\n\"Three\",\n\"Four\",\n\"GetCursorPos\",\n");
    const std::wstring input = fe_dir() + L"binder_fixture.obj";
    const std::wstring bound = base + L"\\bound.obj";
    int32_t renamed = -1;
    ASSERT_TRUE(bind_coff_symbols(app, input, bound, renamed));
    EXPECT_EQ(renamed, 3);

    const std::wstring lib = fe_dir() + L"binder_exports.lib";
    const std::wstring linker =
        quoted(fixture_package() + L"\\bin\\lld\\lld-link.exe") +
        L" /NOLOGO /MACHINE:X64 /SUBSYSTEM:CONSOLE /ENTRY:fixture_start /OUT:";
    const ChildResult unbound = run_tool(
        linker + quoted(base + L"\\a.exe") + L" " + quoted(input) + L" " + quoted(lib), base);
    EXPECT_NE(unbound.exit_code, 0u);
    EXPECT_NE(unbound.output.find("undefined symbol: GetCursorPos"), std::string::npos)
        << unbound.output;
    const ChildResult linked = run_tool(
        linker + quoted(base + L"\\b.exe") + L" " + quoted(bound) + L" " + quoted(lib), base);
    EXPECT_EQ(linked.exit_code, 0u) << linked.output;
    EXPECT_NE(std::find(pe_section_names(read_file_bytes(base + L"\\b.exe")).begin(),
                        pe_section_names(read_file_bytes(base + L"\\b.exe")).end(), ".qortls"),
              pe_section_names(read_file_bytes(base + L"\\b.exe")).end());
}

TEST(BindCoffSymbols, FailuresWriteNothing) {
    const std::wstring base = scratch_dir();
    const std::wstring input = fe_dir() + L"binder_fixture.obj";
    int32_t renamed = -1;
    // No missing_names.h: only the section is renamed.
    ASSERT_TRUE(bind_coff_symbols(base, input, base + L"\\plain.obj", renamed));
    EXPECT_EQ(renamed, 0);
    // The size stays the same because ".qortls" fits the eight-byte name field of the section
    // header and no long symbol name is appended.
    EXPECT_EQ(read_file_bytes(base + L"\\plain.obj").size(), read_file_bytes(input).size());

    std::string truncated = read_file_bytes(input);
    // One byte less and the string table's stated size no longer reaches exactly to the end of the
    // file.
    truncated.pop_back();
    write_bytes(base + L"\\truncated.obj", truncated);
    renamed = -1;
    EXPECT_FALSE(bind_coff_symbols(base, base + L"\\truncated.obj", base + L"\\out1.obj", renamed));
    EXPECT_FALSE(exists(base + L"\\out1.obj"));
    // A rejected object leaves the caller's count alone.
    EXPECT_EQ(renamed, -1);
    EXPECT_FALSE(bind_coff_symbols(base, base + L"\\missing.obj", base + L"\\out2.obj", renamed));
    EXPECT_FALSE(exists(base + L"\\out2.obj"));
    // The input is good here, so only writing the output can fail.
    CreateDirectoryW((base + L"\\dir.obj").c_str(), nullptr);
    EXPECT_FALSE(bind_coff_symbols(base, input, base + L"\\dir.obj", renamed));
}

TEST(WritePathsIni, CreatesUpdatesAndNeverLosesTheUsersLines) {
    const std::wstring base = scratch_dir();
    const std::wstring ini = base + L"\\qor_x64_paths.ini";
    const std::wstring game = L"C:\\Jogos\\A\u00e7\u00e3o 100%";
    ASSERT_TRUE(write_paths_ini(ini, game, L"0"));
    EXPECT_EQ(read_file_bytes(ini), new_paths_ini_text(u8(game), "0"));

    const std::string mine = "\xEF\xBB\xBFgame_dir=old\n# keep\nresolution_width = 2560\n";
    write_bytes(ini, mine);
    ASSERT_TRUE(write_paths_ini(ini, game, L"120"));
    EXPECT_EQ(read_file_bytes(ini), update_paths_ini_text(mine, u8(game), "120"));
    EXPECT_EQ(read_file_bytes(ini).substr(0, 13), "\xEF\xBB\xBFgame_dir=C");
    EXPECT_FALSE(exists(ini + L".tmp"));

    // Saved by an editor as UTF-16 little-endian: every line back, in UTF-8 without a mark.
    const std::string utf16 = std::string(
        "\xFF\xFE#\0 \0\xE9\0\r\0\n\0v\0s\0y\0n\0c\0=\0"
        "1\0\r\0\n\0g\0a\0m\0e\0_\0d\0i\0r\0=\0x\0\r\0\n\0",
        54);
    write_bytes(ini, utf16);
    ASSERT_TRUE(write_paths_ini(ini, game, L"60"));
    const std::string rewritten = read_file_bytes(ini);
    EXPECT_EQ(
        rewritten.substr(0, 60),
        "# \xC3\xA9\r\nvsync=1\r\ngame_dir=C:\\Jogos\\A\xC3\xA7\xC3\xA3o 100%\r\nfps_limit=60\r\n");
    EXPECT_EQ(rewritten.find('\0'), std::string::npos);

    // Refusals and failures leave the file exactly as it was.
    write_bytes(ini, mine);
    EXPECT_FALSE(write_paths_ini(ini, L"C:\\x\r\nfps_limit=0", L"60"));
    EXPECT_FALSE(write_paths_ini(ini, L"C:\\x", L"60\n"));
    EXPECT_EQ(read_file_bytes(ini), mine);
    HANDLE held = CreateFileW(ini.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(write_paths_ini(ini, game, L"60"));
    CloseHandle(held);
    EXPECT_EQ(read_file_bytes(ini), mine);
    // The new content cannot be written out: the old file stays whole.
    CreateDirectoryW((ini + L".tmp").c_str(), nullptr);
    EXPECT_FALSE(write_paths_ini(ini, game, L"60"));
    EXPECT_EQ(read_file_bytes(ini), mine);
}

TEST(Launcher, CmdReadsBackTheFolderAndKeepsACallersFpsLimit) {
    const std::wstring base = scratch_dir();
    // Without the doubling, cmd would expand %PATH% and %OS% here.
    const std::string folder = "C:\\Games\\100%PATH%\\%OS%x";
    const std::wstring bat = base + L"\\launch_qor_x64.bat";
    ASSERT_TRUE(write_launcher(bat, w(folder), L"60"));
    EXPECT_EQ(read_file_bytes(bat), launcher_text(folder, "60"));

    // The launcher's own lines 3 and 4, followed by a report instead of the start line.
    std::string text = read_file_bytes(bat);
    const size_t start_line = text.find("start \"\"");
    ASSERT_NE(start_line, std::string::npos);
    text = text.substr(0, start_line) + ">\"%~dp0vars.txt\" set QOR_SRW_\r\n";
    write_bytes(base + L"\\probe.bat", text);
    struct Case {
        std::wstring fps_env;
        std::string fps_expected;
    };
    for (const Case& c : {Case{L"", "60"}, Case{L"144", "144"}}) {
        DeleteFileW((base + L"\\vars.txt").c_str());
        ChildOptions options;
        options.environment = {{L"QOR_SRW_FPS_LIMIT", c.fps_env}, {L"QOR_SRW_GAME_DIRECTORY", L""}};
        options.working_directory = base;
        const ChildResult r = run_child(L"cmd.exe /c " + quoted(base + L"\\probe.bat"), options);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(read_file_bytes(base + L"\\vars.txt"),
                  "QOR_SRW_FPS_LIMIT=" + c.fps_expected + "\r\nQOR_SRW_GAME_DIRECTORY=" + folder +
                      "\r\n");
    }
    EXPECT_FALSE(write_launcher(bat, L"C:\\a\nb", L"60"));
}
