// One process's view of the disk texture cache through D3DXCreateTextureFromFileInMemoryEx:
// loads one large TGA twice and prints the path each load took (from its slow-texture report)
// and a checksum of the uploaded levels. "first" then waits for the writer's file;
// "second" holds the preload back, so the file itself must serve the first load. "switches"
// loads a DXT5 file and the TGA once each and prints the path of each.
#include <windows.h>
#include <d3d9.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/event_hub.h"
#include "d3d9/d3dx/d3dx_texture.h"
#include "d3d9/resources/textures.h"
#include "d3d9/textures/cache_threads.h"
#include "d3d9/textures/disk_cache.h"
#include "d3d9_test_support.h"
#include "resource_fakes.h"

// Drives the texture loader at its guest address and reduces what happens to printed lines and an
// exit code. main prepares a guest caller and a device, copies a generated image into guest
// memory, calls the loader, then reads the slow-texture event and, outside "switches", the native
// texture behind the returned guest pointer. The capture is cleared before a load, so slow_label
// counts that load's reports alone. Order matters at the start: the thread hook goes in before the
// device is created, and the slow clock is switched on before the first load.
extern "C" void qor_srw_win_D3DXCreateTextureFromFileInMemoryEx();

namespace {

// Receives the value returned when main installs hold_preload. It stays null in the other modes,
// where hold_preload is never installed.
QorSRWTexCacheThreadStarter g_default_starter = nullptr;
// Returns true for the preload entry without running it. Other entries go on to the saved starter,
// so the remaining cache threads are not held back.
bool hold_preload(QorSRWTexCacheThreadEntry entry, void* argument) {
    if (entry == &qor_srw_texcache_preload_thread_main) return true;
    return g_default_starter(entry, argument);
}

// WriteFile goes straight to the handle with no C runtime buffer between, so a line is already out
// when main later waits or returns early.
void print(const std::string& line) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
}

std::string slow_label(EventCapture& events) {
    const std::vector<CapturedEvent> slow = events.named("slow-tex");
    events.clear();
    // One load should give exactly one report. Zero or several are printed as a count, such as
    // "(reports 0)", so a mismatch shows up in the output.
    if (slow.size() != 1) return "(reports " + std::to_string(slow.size()) + ")";
    const std::string& d = slow[0].detail;
    const std::string tag = "\"api\":\"";
    size_t at = d.find(tag);
    if (at == std::string::npos) return "(no api)";
    at += tag.size();
    // The label runs from the end of the tag to the next quote: "api":"x" yields x.
    return d.substr(at, d.find('"', at) - at);
}

// 256 x 256, 32-bit raw TGA, bottom-left origin.
std::vector<uint8_t> tga_file() {
    std::vector<uint8_t> f(18 + 256 * 256 * 4, 0);
    f[2] = 2;
    // TGA sizes are little-endian 16-bit values, so a 1 in the high byte gives 1 * 256 = 256 for
    // the width, and likewise for the height two bytes on.
    f[13] = 1;
    f[15] = 1;
    f[16] = 32;
    f[17] = 8;
    // The pattern depends on the index alone, so separate processes build identical bytes and
    // their checksums can be compared.
    for (size_t i = 18; i < f.size(); ++i) f[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    return f;
}

// 64 x 64 DXT5 with its one level.
std::vector<uint8_t> dds_file() {
    // The header takes 4 + 124 = 128 bytes. 64 pixels make 16 blocks a side, and 16 * 16 blocks of
    // 16 bytes make 4096 bytes of data.
    std::vector<uint8_t> f(128 + 16 * 16 * 16, 0);
    const auto put = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    std::memcpy(&f[0], "DDS ", 4);
    put(4, 124);
    put(8, 0x1007 | 0x80000);
    put(12, 64);
    put(16, 64);
    put(20, 16 * 16 * 16);
    put(28, 1);
    put(76, 32);
    put(80, 4);
    put(84, 0x35545844);
    put(108, 0x1000);
    return f;
}

// Folds the bytes of all levels into one order-dependent sum; 0 means that a level could not be
// described or locked. It reads four bytes per pixel, so it suits 32-bit formats and is not called
// for the DXT5 texture.
uint64_t level_sum(IDirect3DTexture9* t) {
    uint64_t sum = 1469598103934665603ull;
    for (DWORD level = 0; level < t->GetLevelCount(); ++level) {
        D3DSURFACE_DESC desc{};
        D3DLOCKED_RECT locked{};
        if (FAILED(t->GetLevelDesc(level, &desc)) ||
            FAILED(t->LockRect(level, &locked, nullptr, D3DLOCK_READONLY)))
            return 0;
        for (UINT y = 0; y < desc.Height; ++y) {
            const auto* row =
                static_cast<const uint8_t*>(locked.pBits) + uint64_t{y} * locked.Pitch;
            // Stops at the row's pixels, so padding within the pitch does not affect the sum.
            for (UINT x = 0; x < desc.Width * 4; ++x) sum = (sum ^ row[x]) * 1099511628211ull;
        }
        t->UnlockRect(level);
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "second") g_default_starter = qor_srw_texcache_set_thread_starter(hold_preload);
    GuestCaller g;
    if (!g.ok()) return 3;
    TestWindow window(64, 64);
    uint32_t d3d = 0;
    const uint32_t device = create_real_device(g, window.guest, 64, 64, &d3d);
    if (device == 0) return 4;
    EventCapture events;
    qor_srw_event_set_slow_clock_for_tests(true);
    if (mode == "switches") {
        const std::vector<uint8_t> files[2] = {dds_file(), tga_file()};
        for (const std::vector<uint8_t>& file : files) {
            const uint32_t src = g.alloc(static_cast<uint32_t>(file.size()));
            std::memcpy(guest_ptr(src), file.data(), file.size());
            const uint32_t out = g.alloc(4);
            events.clear();
            const GuestResult r =
                g.call(guest_address_of(&qor_srw_win_D3DXCreateTextureFromFileInMemoryEx),
                       {device, src, static_cast<uint32_t>(file.size()), 0xFFFFFFFF, 0xFFFFFFFF,
                        0xFFFFFFFF, 0, 0, D3DPOOL_MANAGED, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, out});
            if (r.eax != 0) return 5;
            print(slow_label(events) + "\n");
            g.method(read_guest_u32(out), 2, {});
        }
        qor_srw_event_set_slow_clock_for_tests(false);
        return 0;
    }
    const std::vector<uint8_t> file = tga_file();
    const uint32_t src = g.alloc(static_cast<uint32_t>(file.size()));
    std::memcpy(guest_ptr(src), file.data(), file.size());
    const uint32_t out = g.alloc(4);
    for (int load = 0; load < 2; ++load) {
        events.clear();
        const GuestResult r =
            g.call(guest_address_of(&qor_srw_win_D3DXCreateTextureFromFileInMemoryEx),
                   {device, src, static_cast<uint32_t>(file.size()), 0xFFFFFFFF, 0xFFFFFFFF,
                    0xFFFFFFFF, 0, 0, D3DPOOL_MANAGED, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, out});
        if (r.eax != 0) return 5;
        IDirect3DTexture9* t = qor_srw_com_IDirect3DTexture9_native(read_guest_u32(out));
        if (t == nullptr) return 6;
        print(slow_label(events) + " " + std::to_string(t->GetLevelCount()) + " " +
              std::to_string(level_sum(t)) + "\n");
        // Method 2 of a COM interface is Release. The first texture is given up before the second
        // load asks for its own.
        g.method(read_guest_u32(out), 2, {});
    }
    QorSRWDiskTextureCache* disk = qor_srw_texcache_disk_cache();
    if (mode == "first" && disk != nullptr && disk->enabled()) {
        // Opened before writes() is first tested, so a file that appears between the test and the
        // wait still signals the handle.
        HANDLE change = FindFirstChangeNotificationW(qor_srw_texcache_directory().c_str(), FALSE,
                                                     FILE_NOTIFY_CHANGE_FILE_NAME);
        const ULONGLONG until = GetTickCount64() + 20000;
        while (disk->writes() < 1 && GetTickCount64() < until) {
            if (change == INVALID_HANDLE_VALUE) break;
            // The wait is cut at one second so that writes() is read again even when no directory
            // change arrives; the loop as a whole ends after 20 seconds.
            WaitForSingleObject(change, 1000);
            FindNextChangeNotification(change);
        }
        if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
        // Printed after a timeout too, where the count shows that nothing was written.
        print("written " + std::to_string(disk->writes()) + "\n");
    }
    qor_srw_event_set_slow_clock_for_tests(false);
    return 0;
}
