/*
 * Reports an engine print the first time its pair of caller and format address is accepted. The
 * hook looks the pair up without a lock, copies the format text within readable memory and filters
 * it by keyword until the resolution menu has opened. It then records the pair under the mutex and
 * sends the event after releasing it. The table is shared by all calling threads and never
 * shrinks, so at most 48 events are sent.
 */
#include "patches/engine_log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/json_escape.h"
#include "patches/code_patcher.h"
#include "patches/menu_hooks.h"
#include "patches/patch_events.h"

namespace {

constexpr uint32_t kSeenLimit = 48;
constexpr size_t kFormatCopy = 96;

// Keys are stored before the count that publishes them, so the lock-free first test only ever
// reads keys that are complete.
struct SeenTable {
    std::mutex mutex;
    uint64_t keys[kSeenLimit] = {};
    std::atomic<uint32_t> count{0};
};

SeenTable& seen() {
    static SeenTable* const table = new SeenTable;  // never destroyed: guest threads may log late
    return *table;
}

bool has_key(const SeenTable& table, uint64_t key, uint32_t count) {
    for (uint32_t i = 0; i < count && i < kSeenLimit; ++i) {
        if (table.keys[i] == key) return true;
    }
    return false;
}

struct Keyword {
    const char* bytes;
    size_t length;
};

#define QOR_KEYWORD(text) \
    Keyword { text, sizeof(text) - 1 }
const Keyword kKeywords[] = {
    QOR_KEYWORD("OT_TAG"),
    QOR_KEYWORD("cPrimHeap"),
    QOR_KEYWORD("cVertexBuffer"),
    QOR_KEYWORD("cIndexBuffer"),
    QOR_KEYWORD("allocateBuffer"),
    QOR_KEYWORD("allocBuffer"),
    QOR_KEYWORD("fail"),
    QOR_KEYWORD("Fail"),
    QOR_KEYWORD("FAIL"),
    QOR_KEYWORD("error"),
    QOR_KEYWORD("Error"),
    QOR_KEYWORD("ERROR"),
    QOR_KEYWORD("UI"),
    QOR_KEYWORD("heap"),
    QOR_KEYWORD("Heap"),
    QOR_KEYWORD("\x83\x71\x81\x5B\x83\x76"),  // heap, in code page 932
    QOR_KEYWORD("\x95\x73\x91\xAB"),          // shortage
    QOR_KEYWORD("\x8D\xC5\x91\xE5"),          // maximum
};
#undef QOR_KEYWORD

// Compares raw bytes at each position, case-sensitively and without word borders, so "UI" also
// matches inside "BUILD".
bool has_keyword(const char* text, size_t length) {
    for (const Keyword& k : kKeywords) {
        if (k.length > length) continue;
        for (size_t i = 0; i + k.length <= length; ++i) {
            if (std::memcmp(text + i, k.bytes, k.length) == 0) return true;
        }
    }
    return false;
}

void escape_json(const char* text, size_t length, char* out, size_t size) {
    size_t at = 0;
    for (size_t i = 0; i < length && size - at >= 7; ++i)
        at += qor_srw_json_escape_code(QorSRWJsonForm::kEngineLog,
                                       static_cast<unsigned char>(text[i]), out + at);
    out[at] = 0;
}

}  // namespace

extern "C" void qor_srw_engine_log_hook(uint32_t caller, uint32_t format, uint32_t arg1,
                                        uint32_t arg2) noexcept {
    SeenTable& table = seen();
    const uint64_t key = (static_cast<uint64_t>(caller) << 32) | format;
    const uint32_t published = table.count.load(std::memory_order_acquire);
    // Once the table is full, each later print costs only this test.
    if (published >= kSeenLimit || has_key(table, key, published)) return;

    char copy[kFormatCopy + 1];
    size_t length = 0;
    if (format != 0) {
        const auto* source = reinterpret_cast<const char*>(static_cast<uintptr_t>(format));
        // An unreadable format address gives length 0 and so an empty text, not a fault.
        const size_t readable = qor_srw_patch_readable_length(source, kFormatCopy);
        while (length < readable && source[length] != 0) {
            copy[length] = source[length];
            ++length;
        }
    }
    copy[length] = 0;
    // A text dropped here is not recorded, so the same print can still be reported after the menu
    // has opened.
    if (qor_srw_menu_hook_seen.load(std::memory_order_acquire) == 0) {
        if (length == 0 || !has_keyword(copy, length)) return;
    }

    {
        std::lock_guard<std::mutex> lock(table.mutex);
        const uint32_t count = table.count.load(std::memory_order_relaxed);
        // Another thread may have added this key or the last free entry since the first test, so
        // both are tested again under the lock.
        if (count >= kSeenLimit || has_key(table, key, count)) return;
        table.keys[count] = key;
        table.count.store(count + 1, std::memory_order_release);
    }

    char escaped[512];
    escape_json(copy, length, escaped, sizeof escaped);
    char detail[768];
    std::snprintf(detail, sizeof detail,
                  "{\"caller\":\"0x%08x\",\"fmt_va\":\"0x%08x\",\"fmt\":\"%s\",\"arg1\":\"0x%08x\","
                  "\"arg2\":\"0x%08x\"}",
                  caller, format, escaped, arg1, arg2);
    qor_srw_patch_emit("engine", "qor-log", caller, detail);
}
