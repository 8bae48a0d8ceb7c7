// COFF binder on a generated 200 MB object with 100,000 undefined symbols, side by side with
// llvm-objcopy --redefine-syms doing the same renames.
//   qor_bench_binder.exe generate <work folder> [megabytes] [symbols]
//   qor_bench_binder.exe run <work folder>
// Run in a process of its own, so that the peak working set is the binder's.

#include <cstdlib>
#include <cstring>
#include <string>

#include "build_steps.h"
#include "frontend_bench_util.h"

using namespace fe_bench;

namespace {

// `at` is a byte offset and may be unaligned, hence memcpy. The bytes land in the host's
// little-endian order, which is also COFF's, and the string must already reach past the field.
void put16(std::string& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void put32(std::string& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
uint32_t get32(const std::string& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// Number 42 gives game_import_000042. At 18 characters a name cannot fit the 8-byte field of a
// symbol record, so each import goes through the string table.
std::string import_name(size_t i) {
    char name[40];
    std::snprintf(name, sizeof name, "game_import_%06zu", i);
    return name;
}

// A .text section with relocations to the imports and a large .data section, as NASM lays
// out an object: headers, section data, relocations, symbols, strings.
void generate(const std::wstring& work, size_t megabytes, size_t symbols) {
    const size_t data_size = megabytes * 1024 * 1024;
    // Relocations for as many imports as a section's 16-bit count holds.
    const size_t relocations = symbols < 0xFFFF ? symbols : 0xFFFF;
    const size_t text_size = relocations * 8;
    const size_t headers = 20 + 2 * 40;
    const size_t text_at = headers;
    const size_t relocs_at = text_at + text_size;
    const size_t data_at = relocs_at + relocations * 10;
    const size_t symbols_at = data_at + data_size;
    std::string strings;
    for (size_t i = 0; i < symbols; ++i) strings += import_name(i) + '\0';
    const size_t records = symbols + 2;
    std::string b(symbols_at + records * 18 + 4 + strings.size(), '\0');
    put16(b, 0, 0x8664);
    put16(b, 2, 2);
    put32(b, 8, static_cast<uint32_t>(symbols_at));
    put32(b, 12, static_cast<uint32_t>(records));
    std::memcpy(&b[20], ".text", 5);
    put32(b, 20 + 16, static_cast<uint32_t>(text_size));
    put32(b, 20 + 20, static_cast<uint32_t>(text_at));
    put32(b, 20 + 24, static_cast<uint32_t>(relocs_at));
    put16(b, 20 + 32, static_cast<uint16_t>(relocations));
    put32(b, 20 + 36, 0x60500020);
    std::memcpy(&b[60], ".data", 5);
    put32(b, 60 + 16, static_cast<uint32_t>(data_size));
    put32(b, 60 + 20, static_cast<uint32_t>(data_at));
    put32(b, 60 + 36, 0xC0500040);
    for (size_t i = 0; i < relocations; ++i) {
        const size_t r = relocs_at + 10 * i;
        put32(b, r, static_cast<uint32_t>(i * 8));
        put32(b, r + 4, static_cast<uint32_t>(i + 2));
        put16(b, r + 8, 4);  // IMAGE_REL_AMD64_REL32
    }
    for (size_t i = 0; i < data_size; i += 4096) b[data_at + i] = static_cast<char>(i >> 12);
    // Symbols: the two section symbols, then the undefined imports with long names.
    std::memcpy(&b[symbols_at], ".text", 5);
    put16(b, symbols_at + 12, 1);
    b[symbols_at + 16] = 3;
    std::memcpy(&b[symbols_at + 18], ".data", 5);
    put16(b, symbols_at + 18 + 12, 2);
    b[symbols_at + 18 + 16] = 3;
    size_t offset = 4;
    for (size_t i = 0; i < symbols; ++i) {
        const size_t r = symbols_at + 18 * (i + 2);
        put32(b, r + 4, static_cast<uint32_t>(offset));
        b[r + 16] = 2;
        offset += import_name(i).size() + 1;
    }
    const size_t strings_at = symbols_at + 18 * records;
    put32(b, strings_at, static_cast<uint32_t>(4 + strings.size()));
    std::memcpy(&b[strings_at + 4], strings.data(), strings.size());

    make_dirs(work + L"\\app\\src\\host");
    write_file(work + L"\\input.obj", b);
    std::string names, redefine;
    for (size_t i = 0; i < symbols; ++i) {
        names += "\"" + import_name(i) + "\",\n";
        char tag[48];
        std::snprintf(tag, sizeof tag, "qor_srw_missing_%04zu", i);
        redefine += import_name(i) + " " + tag + "\n";
    }
    write_file(work + L"\\app\\src\\host\\missing_names.h", names);
    write_file(work + L"\\redefine.txt", redefine);
    std::printf("generated %.0f MB object, %zu undefined symbols\n",
                static_cast<double>(b.size()) / 1048576.0, symbols);
}

std::string read_all(const std::wstring& path) {
    std::string bytes;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return bytes;
    LARGE_INTEGER size;
    GetFileSizeEx(f, &size);
    bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    DWORD n = 0;
    while (done < bytes.size() &&
           ReadFile(f, &bytes[done],
                    static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 30)), &n,
                    nullptr) &&
           n) {
        done += n;
    }
    CloseHandle(f);
    return bytes;
}

// `b` must be a complete object and `k` below its record count. The string table is found from the
// header alone, as it follows directly after the last 18-byte record.
std::string symbol_name(const std::string& b, size_t k) {
    const size_t at = get32(b, 8) + 18 * k;
    const size_t strings = get32(b, 8) + 18 * static_cast<size_t>(get32(b, 12));
    // A short name fills up to 8 bytes and has no terminator when it uses all 8, so the length is
    // bounded.
    if (get32(b, at) != 0) return std::string(&b[at], strnlen(&b[at], 8));
    return std::string(&b[strings + get32(b, at + 4)]);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: qor_bench_binder generate|run <work folder> [megabytes] [symbols]\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    const std::wstring work = argv[2];
    if (mode == L"generate") {
        generate(work, argc > 3 ? std::wcstoul(argv[3], nullptr, 10) : 200,
                 argc > 4 ? std::wcstoul(argv[4], nullptr, 10) : 100000);
        return 0;
    }
    const std::string uwork = unix_path(work);
    run_unix_shell("cat " + shell_quote(uwork) + "/input.obj > /dev/null");
    const double base_mib = peak_working_set_mib();
    // The two sides in alternating rounds: the medians.
    int32_t renamed = 0;
    bool ok = true;
    int status = 0;
    std::vector<double> ours_r, theirs_r;
    for (int round = 0; round < 3; ++round) {
        double t = now_seconds();
        ok = qor::frontend::bind_coff_symbols(work + L"\\app", work + L"\\input.obj",
                                              work + L"\\bound.obj", renamed) &&
             ok;
        ours_r.push_back(now_seconds() - t);
        t = now_seconds();
        status |= run_unix_shell(
            "llvm-objcopy --redefine-syms=" + shell_quote(uwork + "/redefine.txt") + " " +
            shell_quote(uwork + "/input.obj") + " " + shell_quote(uwork + "/objcopy.obj"));
        theirs_r.push_back(now_seconds() - t);
    }
    const double ours = qor_bench_median(ours_r), theirs = qor_bench_median(theirs_r);
    const double peak_mib = peak_working_set_mib();

    // Both outputs must name every symbol record alike.
    const std::string a = read_all(work + L"\\bound.obj");
    const std::string b = read_all(work + L"\\objcopy.obj");
    bool same = !a.empty() && !b.empty() && get32(a, 12) == get32(b, 12);
    for (size_t k = 0; same && k < get32(a, 12); ++k) same = symbol_name(a, k) == symbol_name(b, k);

    const double size_mb = static_cast<double>(a.size()) / 1048576.0;
    std::printf("COFF binder, %.0f MB object, %d symbols renamed\n", size_mb, renamed);
    row("bind_coff_symbols", ours, size_mb);
    row("llvm-objcopy --redefine-syms", theirs, size_mb);
    std::printf("  result ok: %s; objcopy exit %d; symbol names agree: %s\n", ok ? "yes" : "NO",
                status, same ? "yes" : "NO");
    char what[96];
    std::snprintf(what, sizeof what, "binder, %.0f MB object, vs llvm-objcopy", size_mb);
    qor_bench_row(what, ours, theirs, "s", "faster", qor_bench_met(ours < theirs));
    std::snprintf(what, sizeof what, "binder: peak working set growth vs the object's size");
    qor_bench_row(what, peak_mib - base_mib, size_mb, "MiB", "about one copy (at most 1.5x)",
                  qor_bench_met(peak_mib - base_mib <= 1.5 * size_mb));
    std::printf(
        "  memory: peak working set %.1f MiB before, %.1f MiB after (+%.1f MiB for a %.0f MB "
        "object; "
        "target about one copy)\n",
        base_mib, peak_mib, peak_mib - base_mib, size_mb);
    return ok ? 0 : 1;
}
