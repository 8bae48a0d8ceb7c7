// The interactive mode as a user meets it: the folder picker found by its title and cancelled or
// given a folder, then Explorer or the fixed Portuguese message boxes. Needs a display.

#include <gtest/gtest.h>

#include "report_fixture.h"
#include "scratch_folder.h"

using namespace brtest;

namespace {

const wchar_t* const kPickerTitle = L"Selecione a pasta de sa\u00edda que cont\u00e9m qor_x64.exe";
const wchar_t* const kFailureTitle = L"N\u00e3o foi poss\u00edvel criar o relat\u00f3rio";
const wchar_t* const kFailureText = L"Confira a pasta de sa\u00edda e suas permiss\u00f5es.";
const wchar_t* const kSavedTitle = L"Relat\u00f3rio salvo";

HWND find_visible_edit(HWND dialog) {
    HWND found = nullptr;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM param) -> BOOL {
            wchar_t cls[32];
            GetClassNameW(child, cls, 32);
            if (_wcsicmp(cls, L"Edit") != 0 || !IsWindowVisible(child)) return TRUE;
            *reinterpret_cast<HWND*>(param) = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// What a user does: cancel the picker or type a folder into it, then answer one message box.
struct User {
    std::wstring folder;                 // empty: cancel
    const wchar_t* box_title = nullptr;  // the message box to answer, if one comes
    bool picker_seen = false;
    bool box_seen = false;
    std::wstring box_text;

    ChildOptions options() {
        ChildOptions o;
        o.while_running = [this](const PROCESS_INFORMATION& process) {
            if (!picker_seen) {
                HWND picker = find_process_window(process.dwProcessId, kPickerTitle);
                if (!picker) return true;
                picker_seen = true;
                if (folder.empty()) return !press_button(picker, IDCANCEL);
                HWND edit = find_visible_edit(picker);
                if (!edit) {
                    ADD_FAILURE() << "no folder box in the picker";
                    press_button(picker, IDCANCEL);
                    return false;
                }
                SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
                press_button(picker, IDOK);
                return box_title != nullptr;
            }
            HWND box = find_process_window(process.dwProcessId, box_title);
            if (!box) return true;
            box_seen = true;
            box_text = message_box_text(box);
            press_button(box, IDOK);
            return false;
        };
        return o;
    }
};

TEST(BugReporterInteractive, CancelledPickerEndsWithZeroAndWritesNothing) {
    ScratchFolder scratch;
    const Package package = make_package(scratch / "package");
    fs::create_directories(package.root / "output" / "QOR-x64-DX9");  // where the picker starts
    const fs::path valid = scratch / "out";
    write_bytes(valid / "runtime-data" / "crash-reports" / "latest_events.jsonl",
                telemetry_line("lifecycle", "session-start", 0, ""));
    // Only exactly "--output <folder>" is headless; everything else asks for a folder.
    const std::vector<std::wstring> command_lines[] = {
        {},
        {L"--output"},
        {L"--OUTPUT", valid.wstring()},
        {L"--output", valid.wstring(), L"extra"},
        {L"-output", valid.wstring()},
    };
    for (const auto& items : command_lines) {
        std::wstring shown;
        for (const auto& item : items) shown += L"[" + item + L"]";
        SCOPED_TRACE(fs::path(shown).string());
        const auto before = tree_sizes(scratch.path());
        User user;
        const ChildResult run = run_reporter(package, items, user.options());
        EXPECT_TRUE(user.picker_seen);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 0u);
        EXPECT_EQ(tree_sizes(scratch.path()), before);
    }
}

TEST(BugReporterInteractive, FolderThatCannotTakeAReportShowsTheFixedErrorBox) {
    ScratchFolder scratch;
    const Package package = make_package(scratch / "package");
    const fs::path out = scratch / "out";
    write_bytes(out / "Bug-Reports", "a file where the reports go");
    const auto before = tree_sizes(scratch.path());
    User user;
    user.folder = out.wstring();
    user.box_title = kFailureTitle;
    const ChildResult run = run_reporter(package, {}, user.options());
    EXPECT_TRUE(user.picker_seen);
    ASSERT_TRUE(user.box_seen);
    EXPECT_EQ(user.box_text, kFailureText);
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(tree_sizes(scratch.path()), before);
}

// Explorer shows the report, or, when it cannot be opened, a message box names its folder.
TEST(BugReporterInteractive, PickedFolderGetsAReportThatIsShown) {
    ScratchFolder scratch;
    const Package package = make_package(scratch / "package", "dx12\r\n");
    const fs::path out = scratch / "out";
    write_bytes(out / "runtime-data" / "crash-reports" / "latest_events.jsonl",
                telemetry_line("lifecycle", "session-start", 0, ""));
    User user;
    user.folder = out.wstring();
    user.box_title = kSavedTitle;
    const ChildResult run = run_reporter(package, {}, user.options());
    EXPECT_TRUE(user.picker_seen);
    EXPECT_EQ(run.exit_code, 0u);
    const std::vector<fs::path> reports = report_folders(out);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(is_report_folder_name(reports[0].filename().wstring()));
    EXPECT_EQ(read_bytes(reports[0] / "Issue.md").rfind("# [dx12] Describe the bug\n", 0), 0u);
    if (user.box_seen) {
        EXPECT_EQ(user.box_text, reports[0].wstring());
    }

    // Without the message box, an Explorer window shows the report; it may appear after the
    // reporter has ended. Closed again once it is there.
    HWND explorer = nullptr;
    for (int i = 0; !user.box_seen && !explorer && i < 300; ++i) {
        explorer = FindWindowW(nullptr, L"Bug-Reports");
        if (!explorer) Sleep(100);
    }
    EXPECT_TRUE(user.box_seen || explorer != nullptr) << "the report was neither opened nor named";
    if (explorer) PostMessageW(explorer, WM_CLOSE, 0, 0);
    for (int i = 0; explorer && IsWindow(explorer) && i < 100; ++i) Sleep(100);
}

}  // namespace
