#pragma once
// Folders, fixtures and headless runs for the front-end tests.

#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace fe_test {

std::wstring fe_dir();           // tests\bin\frontend\ (with the separator)
std::wstring fixture_package();  // the laid-out fixture package
std::wstring fixture_game();     // the fixture game folder
// An empty folder of the running test's own, under frontend\scratch.
std::wstring scratch_dir();

std::wstring w(const std::string& utf8);
std::string u8(const std::wstring& text);

void remove_tree(const std::wstring& path);
void copy_tree(const std::wstring& from, const std::wstring& to);
bool write_bytes(const std::wstring& path, const std::string& bytes);
bool exists(const std::wstring& path);
bool is_dir(const std::wstring& path);

// Every entry below a folder, links not followed: relative path -> bytes (folders and links as
// markers), to compare before and after a run.
std::map<std::wstring, std::string> snapshot_tree(const std::wstring& folder);
// A symbolic link to a folder (under Wine made by the Linux `ln`, as Wine's own call makes none).
bool make_folder_link(const std::wstring& target, const std::wstring& link);

using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

// Runs the package's front end with "--headless-test game out [ready]" (in `working_directory`
// when one is given).
ChildResult run_headless(const std::wstring& package, const std::wstring& game,
                         const std::wstring& out, const std::wstring& ready = L"",
                         const Environment& environment = {},
                         const std::wstring& working_directory = L"");
ChildResult run_front_end(const std::wstring& package, const std::wstring& arguments,
                          const Environment& environment = {},
                          const std::wstring& working_directory = L"");

struct ToolCall {
    std::string tool;
    std::string folder;
    std::string command_line;
};
std::vector<ToolCall> read_tool_log(const std::wstring& path);

// Section names of a PE image.
std::vector<std::string> pe_section_names(const std::string& image);

// The log of a build that runs every step, line by line, for the fixture game.
std::vector<std::string> full_build_log();
std::string joined_lines(const std::vector<std::string>& lines, size_t count);

}  // namespace fe_test
