// The bug reporter's entry, its folder picker and the hand-over to Explorer.

#include "tool_entry.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "report_collector.h"
#include "report_format.h"
#include "report_helpers.h"

namespace qor::bugreport {
namespace fs = std::filesystem;

namespace {

// Show returns this code when the user closes the picker without choosing; pick_output_folder uses
// it to tell a cancel from a real failure.
constexpr HRESULT kPickerCancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);  // 0x800704C7

// Owns one COM reference and releases it on scope exit, also while an exception unwinds. Copying
// is deleted because two owners would release the same reference twice.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (p_) p_->Release();
    }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    // For output parameters, and only while empty: the address is handed out without releasing a
    // pointer already held.
    T** put() { return &p_; }
    void** put_void() { return reinterpret_cast<void**>(&p_); }

private:
    T* p_ = nullptr;
};

// CoTaskMemFree accepts null, so a call that never filled `text` needs no check.
struct CoTaskText {
    PWSTR text = nullptr;
    ~CoTaskText() { CoTaskMemFree(text); }
};

std::string read_edition(const fs::path& renderer_file) {
    std::ifstream in(renderer_file, std::ios::binary);
    // A package whose renderer file cannot be opened counts as dx9.
    if (!in) return "dx9";
    char head[kRendererHeadBytes];
    // A file shorter than the buffer is fine: gcount limits the view to the bytes really read.
    in.read(head, sizeof head);
    return std::string(
        edition_from_renderer_head(std::string_view(head, static_cast<size_t>(in.gcount()))));
}

void require_output_folder(const fs::path& folder) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(folder.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        // A missing path gets the plain message; other errors, such as denied access, keep their
        // system code and the folder in the exception.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            throw fs::filesystem_error(
                "status", folder, std::error_code(static_cast<int>(error), std::system_category()));
        }
        throw std::runtime_error("Choose an existing output folder");
    }
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        throw std::runtime_error("Choose an existing output folder");
    }
}

// Explorer with the report folder selected; a message box naming the folder when that fails.
void show_report(const fs::path& folder) {
    PIDLIST_ABSOLUTE item = nullptr;
    bool shown = SUCCEEDED(SHParseDisplayName(folder.c_str(), nullptr, &item, 0, nullptr));
    if (shown) {
        // With a count of 0, `item` itself is what gets selected, in a window of its parent
        // folder.
        shown = SUCCEEDED(SHOpenFolderAndSelectItems(item, 0, nullptr, 0));
        CoTaskMemFree(item);
    }
    if (!shown) MessageBoxW(nullptr, folder.c_str(), L"Relat\u00f3rio salvo", MB_OK);
}

void show_failure() {
    MessageBoxW(nullptr, L"Confira a pasta de sa\u00edda e suas permiss\u00f5es.",
                L"N\u00e3o foi poss\u00edvel criar o relat\u00f3rio", MB_OK | MB_ICONERROR);
}

// One run with the mode decided. `headless_folder` is the command line's folder.
int run(bool headless, const wchar_t* headless_folder) {
    const fs::path root = locate_package_root();
    const std::string edition = read_edition(root / L"profile" / L"renderer.txt");
    // Here the edition only decides where the picker starts; a headless run takes its folder as
    // given.
    const fs::path output =
        headless ? fs::path(headless_folder)
                 : pick_output_folder(root / L"output" /
                                      (edition == "dx12" ? L"QOR-x64-DX12" : L"QOR-x64-DX9"));
    // A cancelled picker is the user's choice; an empty folder on the command line is a failed run.
    if (output.empty()) return headless ? 1 : 0;
    require_output_folder(output);

    // sha256_file_hex returns empty text for a file it cannot read, so a missing program file does
    // not stop the report.
    const std::string exe_hash = sha256_file_hex(output / L"qor_x64.exe");
    const std::string runtime_hash = sha256_file_hex(output / L"qor_x64_runtime.dll");
    const std::string frontend_hash = sha256_file_hex(root / L"QOR_x64_Recompiler.exe");
    const fs::path report =
        create_bug_report(output, edition, frontend_hash, runtime_hash, exe_hash);
    if (!headless) show_report(report);
    return 0;
}

}  // namespace

fs::path locate_package_root() {
    // 32768 characters cover the longest Windows path. A truncated name returns the full buffer
    // size, so a length equal to it is a failure too.
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) throw std::runtime_error("Cannot locate package");
    path.resize(length);
    // The first step drops the file name, the second its folder: C:\pkg\sub\tool.exe gives C:\pkg.
    return fs::path(path).parent_path().parent_path();
}

fs::path pick_output_folder(const fs::path& default_folder) {
    ComRef<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, dialog.put_void()))) {
        throw std::runtime_error("Cannot open folder picker");
    }
    FILEOPENDIALOGOPTIONS options = 0;
    // The dialog's own options are read first and extended, not replaced. Forcing the file system
    // keeps out virtual folders, which have no path to return.
    if (FAILED(dialog->GetOptions(&options)) ||
        FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM))) {
        throw std::runtime_error("Cannot configure folder picker");
    }
    dialog->SetTitle(L"Selecione a pasta de sa\u00edda que cont\u00e9m qor_x64.exe");
    ComRef<IShellItem> start;
    // The starting folder is a convenience: when no item can be made for it, the picker opens
    // without one.
    if (SUCCEEDED(SHCreateItemFromParsingName(default_folder.c_str(), nullptr, IID_IShellItem,
                                              start.put_void()))) {
        dialog->SetFolder(start.get());
    }
    const HRESULT shown = dialog->Show(nullptr);
    if (shown == kPickerCancelled) return {};
    ComRef<IShellItem> result;
    if (FAILED(shown) || FAILED(dialog->GetResult(result.put()))) {
        throw std::runtime_error("Cannot read the selected folder");
    }
    CoTaskText path;
    if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path.text)) || path.text == nullptr) {
        throw std::runtime_error("Cannot read the selected path");
    }
    return fs::path(path.text);
}

// Sets up COM for the picker and Explorer, decides the mode, and turns any exception into exit
// code 1. The picker's COM objects live inside `run`, so they are released before CoUninitialize.
int bug_reporter_main() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // Exactly the program, "--output" (as written) and a folder; anything else is interactive.
    const bool headless = argv != nullptr && argc == 3 && std::wcscmp(argv[1], L"--output") == 0;
    int code = 1;
    try {
        code = run(headless, headless ? argv[2] : L"");
    } catch (...) {
        // The English texts are internal; the user sees only the fixed message.
        if (!headless) show_failure();
        code = 1;
    }
    // `run` reads the folder out of this array, so it is freed only after the run.
    if (argv) LocalFree(argv);
    CoUninitialize();
    return code;
}

}  // namespace qor::bugreport
