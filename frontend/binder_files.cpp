/*
 * Reads an object file whole, has its symbols renamed in memory from the package's list of missing
 * names, and writes the result to the output path. The output is created only after binding
 * succeeded, so an earlier failure leaves an existing file there untouched.
 */
#include <windows.h>

#include "build_steps.h"
#include "file_util.h"
#include "format/coff_binder.h"
#include "package_paths.h"

namespace qor::frontend {

std::vector<std::string> load_missing_names(const std::wstring& app_dir) {
    std::string text;
    // An unreadable list counts as an empty one, so binding still goes on.
    if (!read_whole_file(join_path(app_dir, package::kMissingNames), text)) return {};
    return parse_missing_names(text);
}

bool bind_coff_symbols(const std::wstring& app_dir, const std::wstring& input_object,
                       const std::wstring& output_object, int32_t& renamed_count) {
    const SymbolRenameMap renames = build_symbol_rename_map(load_missing_names(app_dir));
    std::string object;
    if (!read_whole_file(input_object, object)) return false;
    std::string appended;
    if (bind_coff_buffer(object, renames, appended, renamed_count) != BindStatus::ok) return false;

    HANDLE out = CreateFileW(output_object.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    for (const std::string* part : {&object, &appended}) {
        size_t done = 0;
        while (ok && done < part->size()) {
            const size_t left = part->size() - done;
            DWORD written = 0;
            // WriteFile takes a 32-bit count, so large parts go out in pieces of at most 1 GiB. A
            // success that wrote 0 bytes counts as failure, or the loop would not end.
            ok = WriteFile(out, part->data() + done,
                           left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left), &written,
                           nullptr) &&
                 written != 0;
            done += written;
        }
    }
    // CloseHandle stands first so that it runs even after a failed write. The handle shares
    // nothing, so the file can be deleted only once it is closed.
    ok = CloseHandle(out) && ok;
    if (!ok) DeleteFileW(output_object.c_str());
    return ok;
}

}  // namespace qor::frontend
