#pragma once
// Folders, files and links for the path-policy and save-data tests.
//
// Links are made the way each system allows: under Wine CreateSymbolicLinkW creates nothing, so
// there the link is made by the Linux `ln`; hard links use CreateHardLinkW everywhere.

#include <windows.h>

#include <map>
#include <string>

// An empty folder of its own below the test bin folder, removed afterwards (links inside it
// are removed, never followed).
class ScratchDir {
public:
    explicit ScratchDir(const std::wstring& name);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Without a trailing backslash.
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& relative) const { return path_ + L"\\" + relative; }

private:
    std::wstring path_;
};

bool make_folders(const std::wstring& path);
bool write_file(const std::wstring& path, const std::string& bytes);
// Whole file; nothing when it cannot be read.
bool read_file(const std::wstring& path, std::string* bytes);
bool file_exists(const std::wstring& path);

bool running_on_wine();
// The Linux path of a Windows path (Wine only); empty elsewhere.
std::string unix_path_of(const std::wstring& path);
bool make_symlink(const std::wstring& target, const std::wstring& link, bool directory);
bool make_hardlink(const std::wstring& target, const std::wstring& link);
// Removes a tree without following links.
bool remove_tree(const std::wstring& path);

// Every file below a folder (relative path -> bytes), not following links: what a test
// compares before and after to see that nothing was changed.
std::map<std::wstring, std::string> snapshot_tree(const std::wstring& folder);

// ASCII for test traces ('?' for anything else).
std::string narrow(const std::wstring& text);
// Forgets the redirects and the protected root that a test set.
void clear_policy();

// Stands in for the final-path query of a system that names no final path of about 264
// characters or more, whatever the buffer (Wine 8): while it lives, every query for an object
// at or under `root` fails with `error` (ERROR_MORE_DATA unless given), so a short folder of
// the test plays a long one on every system. Other objects get their real final path.
class FinalPathFailure {
public:
    explicit FinalPathFailure(const std::wstring& root, DWORD error = ERROR_MORE_DATA);
    ~FinalPathFailure();
    FinalPathFailure(const FinalPathFailure&) = delete;
    FinalPathFailure& operator=(const FinalPathFailure&) = delete;
    // How many queries it refused.
    int refused() const;
};
