#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <string>
#include <vector>

class TempDir {
public:
    explicit TempDir(const std::wstring& name);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::wstring& path() const { return path_; }  // with a trailing backslash
    // Copies a file of the test bin folder (or an absolute path) into this folder.
    bool copy_in(const std::wstring& file, const std::wstring& as = L"") const;
    bool write(const std::wstring& relative, const std::string& bytes) const;
    bool make_dir(const std::wstring& relative) const;
    std::string read(const std::wstring& relative) const;
    std::vector<std::wstring> list(const std::wstring& relative_folder,
                                   const std::wstring& pattern = L"*") const;

private:
    std::wstring path_;
};

bool remove_tree(const std::wstring& path);
