// File kinds and folder listing from Windows attributes. The C++ library cannot see reparse
// points on this platform, so links and junctions are told apart here.

#include <windows.h>

#include "report_files.h"

namespace qor::report {
namespace {

// Turns Windows attribute bits into a FileKind, for one path in file_kind and for a whole folder
// in list_folder. Both go through kind_of, so the two routes classify the same bits alike.
// list_folder takes the bits from the find data, which spares a second query per entry.
FileKind kind_of(DWORD attributes) {
    // Tested first because a junction also carries the directory bit and would otherwise pass as a
    // plain directory.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::reparse_point;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::directory;
    return FileKind::file;
}

}  // namespace

FileKind file_kind(const std::filesystem::path& path) {
    if (path.empty()) return FileKind::missing;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return kind_of(attributes);
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return FileKind::missing;
    // Any other error, such as access denied, does not prove that the path is absent.
    default:
        return FileKind::unreadable;
    }
}

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder) {
    std::vector<FolderEntry> entries;
    if (folder.empty()) return entries;
    const std::filesystem::path pattern = folder / L"*";
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return entries;
    do {
        const std::wstring_view name = data.cFileName;
        // In a do-while, continue jumps to the condition, so FindNextFileW still advances.
        if (name == L"." || name == L"..") continue;
        entries.push_back({folder / name, kind_of(data.dwFileAttributes)});
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return entries;
}

}  // namespace qor::report
