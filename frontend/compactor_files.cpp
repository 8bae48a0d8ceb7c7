#include <windows.h>

#include <set>
#include <vector>

#include "build_steps.h"
#include "file_util.h"
#include "format/assembly_compactor.h"
#include "helpers.h"

namespace qor::frontend {

namespace {

constexpr DWORD kChunk = 1 << 20;

// Repeats until the whole string is out, since one call may write less than asked. Zero bytes
// written is treated as an error, or the loop would spin.
bool write_all(HANDLE file, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                       nullptr) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// One segment file, streamed through a fixed read buffer and an output buffer flushed at 1 MiB.
// A read or write error fails the file: a cut segment would assemble into wrong game data.
bool compact_segment_file(const std::wstring& from, const std::wstring& to) {
    HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        CloseHandle(in);
        return false;
    }
    SegmentCompactor compactor;
    std::vector<char> buffer(kChunk);
    std::string pending;
    // The buffer is flushed only after a feed, so it can pass 1 MiB by one chunk's output; the
    // extra half avoids most regrowth.
    pending.reserve(kChunk + kChunk / 2);
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buffer.data(), kChunk, &got, nullptr)) {
            ok = false;
            break;
        }
        // A successful read of zero bytes is the end of the file.
        if (got == 0) break;
        compactor.feed(buffer.data(), got, pending);
        if (pending.size() >= kChunk) {
            if (!write_all(out, pending)) {
                ok = false;
                break;
            }
            pending.clear();
        }
    }
    if (ok) {
        // The compactor may still add output at the end of the input, so the last write follows
        // finish. After a read or write error neither runs.
        compactor.finish(pending);
        ok = write_all(out, pending);
    }
    CloseHandle(in);
    ok = CloseHandle(out) && ok;
    return ok;
}

}  // namespace

bool compact_assembly(const std::wstring& stage_folder, const std::wstring& compact_folder) {
    create_directories(compact_folder);

    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(join_path(stage_folder, L"*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        bool ok = true;
        do {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            const std::wstring name = entry.cFileName;
            if (!is_segment_file_name(wide_to_utf8(name))) continue;
            if (!compact_segment_file(join_path(stage_folder, name),
                                      join_path(compact_folder, name))) {
                ok = false;
                break;
            }
        } while (FindNextFileW(find, &entry));
        // A listing cut short would leave segments of an earlier build in the compact folder.
        if (ok && GetLastError() != ERROR_NO_MORE_FILES) ok = false;
        FindClose(find);
        if (!ok) return false;
    }

    if (!copy_file_overwrite(join_path(stage_folder, L"qor-srw-x64.asm"),
                             join_path(compact_folder, L"qor-srw-x64.asm"))) {
        return false;
    }
    write_whole_file(join_path(compact_folder, L"misc.inc"), kMiscIncText);

    std::set<std::string> externs;
    std::string procedures;
    if (read_whole_file(join_path(stage_folder, L"external_procedures.sci"), procedures)) {
        add_external_procedures(procedures, externs);
    }
    write_whole_file(join_path(compact_folder, L"extern.inc"), extern_inc_text(externs));
    return true;
}

}  // namespace qor::frontend
