// SHA-256 of a file through the system's cryptography (CNG).

#include <windows.h>
#include <bcrypt.h>

#include <fstream>
#include <vector>

#include "report_helpers.h"

namespace qor::bugreport {
namespace {

// Declared before the hash in sha256_file_hex, so on every return the hash is destroyed first and
// the provider closed last.
struct Provider {
    BCRYPT_ALG_HANDLE handle = nullptr;
    ~Provider() {
        if (handle) BCryptCloseAlgorithmProvider(handle, 0);
    }
};

// `object` is the memory CNG works in for this hash. The destructor body runs before the members
// are freed, so the handle is gone before its memory.
struct Hash {
    BCRYPT_HASH_HANDLE handle = nullptr;
    std::vector<UCHAR> object;
    ~Hash() {
        if (handle) BCryptDestroyHash(handle);
    }
};

// Success and informational codes are zero or positive; warnings and errors are negative.
bool ok(NTSTATUS status) { return status >= 0; }

}  // namespace

std::string sha256_file_hex(const std::filesystem::path& path) {
    Provider provider;
    if (!ok(BCryptOpenAlgorithmProvider(&provider.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return {};
    DWORD object_size = 0, got = 0;
    if (!ok(BCryptGetProperty(provider.handle, BCRYPT_OBJECT_LENGTH,
                              reinterpret_cast<PUCHAR>(&object_size), sizeof(object_size), &got,
                              0))) {
        return {};
    }
    Hash hash;
    hash.object.resize(object_size);
    if (!ok(BCryptCreateHash(provider.handle, &hash.handle, hash.object.data(), object_size,
                             nullptr, 0, 0))) {
        return {};
    }

    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::vector<char> block(1048576);
    for (;;) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto n = static_cast<ULONG>(in.gcount());
        // A short last read sets the fail state but still delivers bytes, so they are hashed
        // before the state is tested. A file of 1,500,000 bytes takes two reads, 1,048,576 and
        // 451,424.
        if (n > 0 && !ok(BCryptHashData(hash.handle, reinterpret_cast<PUCHAR>(block.data()), n, 0)))
            return {};
        if (!in) break;
    }
    // Only a loop that ended at the end of the file counts; a read error must not yield the hash
    // of a part.
    if (in.bad() || !in.eof()) return {};

    UCHAR digest[32];
    if (!ok(BCryptFinishHash(hash.handle, digest, sizeof(digest), 0))) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (UCHAR b : digest) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 0xF]);
    }
    return hex;
}

}  // namespace qor::bugreport
