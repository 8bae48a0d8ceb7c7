// DirectInput uses the bridge cannot translate, each in a process of its own: the fatal trap
// with the start-up's callback logs it and ends the process with 200. Returns 1 when the use
// was not refused.
#include <cstring>
#include <string>

#include "core/crash_report.h"
#include "core/fatal_trap.h"
#include "core/telemetry.h"
#include "dinput_test_support.h"

namespace {

// Differs from the A interface's id in one digit. Asking for it gives the refusal reported as
// interface-layout, at creation and in QueryInterface.
const IID kIidDirectInput8W = {
    0xBF798031, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
const IID kIidDirectInput8A = {
    0xBF798030, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};

// The cast keeps the low 32 bits, so the value is the real handle as long as the image is loaded
// below 4 GiB.
uint32_t module() {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
}

// A guest data format of `count` objects at `objects` whose first object's GUID is `guid`.
uint32_t format(GuestArena& arena, uint32_t count, uint32_t objects) {
    // Six 32-bit words in the order dwSize, dwObjSize, dwFlags, dwDataSize, dwNumObjs, rgodf. The
    // first four are well formed, which leaves the count and the array as the only causes for a
    // refusal.
    auto* header = arena.take<uint32_t>(24);
    const uint32_t words[6] = {24, 16, 2, 16, count, objects};
    std::memcpy(header, words, 24);
    return g32(header);
}

// Modes are tested in the order of the objects they need: none, a fake, a real DirectInput object,
// then a real mouse. The return value tells a failed set-up from a missing refusal: 2 is no
// DirectInput object, 3 no mouse and 4 an unknown mode.
int run(const std::string& mode) {
    GuestArena arena(0x200000);
    auto* cell = arena.take<uint32_t>(4);
    *cell = 0;
    if (mode == "create-aggregation") {
        guest().call(qor_srw_win_DirectInput8Create,
                     {module(), DIRECTINPUT_VERSION, guest_guid(arena, kIidDirectInput8A),
                      g32(cell), 0x1000});
        return 1;
    }
    if (mode == "create-interface-layout") {
        guest().call(
            qor_srw_win_DirectInput8Create,
            {module(), DIRECTINPUT_VERSION, guest_guid(arena, kIidDirectInput8W), g32(cell), 0});
        return 1;
    }
    if (mode == "failed-output" || mode == "success-without-interface") {
        FakeDirectInput fake;
        fake.result = mode == "failed-output" ? E_FAIL : S_OK;
        // The failing call still hands out a pointer, 2^32, whose low 32 bits are zero, so cutting
        // it to guest width would hide it. The other mode reports success with a null pointer.
        fake.device = mode == "failed-output" ? 0x100000000ull : 0;
        const uint32_t object = wrap_fake_direct_input(&fake);
        method(object, kCreateDevice, {guest_guid(arena, GUID_SysMouse), g32(cell), 0});
        return 1;
    }
    const uint32_t direct_input = create_direct_input(arena);
    if (direct_input == 0) return 2;
    if (mode == "query-interface-layout") {
        method(direct_input, kQueryInterface, {guest_guid(arena, kIidDirectInput8W), g32(cell)});
        return 1;
    }
    if (mode == "run-control-panel") {
        // Slot 6 of the IDirectInput8A vtable is RunControlPanel.
        method(direct_input, 6, {0, 0});
        return 1;
    }
    if (mode == "device-aggregation") {
        method(direct_input, kCreateDevice, {guest_guid(arena, GUID_SysMouse), g32(cell), 0x1000});
        return 1;
    }
    if (mode == "enum-pop-one" || mode == "enum-clobber-ebx") {
        const uint32_t callback =
            fixture(mode == "enum-pop-one" ? di_enum_pop_one : di_enum_clobber_ebx);
        method(direct_input, kEnumDevices, {0, callback, 0, DIEDFL_ALLDEVICES});
        return 1;
    }
    const uint32_t mouse = create_device(arena, direct_input, GUID_SysMouse);
    if (mouse == 0) return 3;
    if (mode == "objects-pop-one") {
        // The same callback as for EnumDevices, here through the device's own enumeration.
        method(mouse, kEnumObjects, {fixture(di_enum_pop_one), 0, DIDFT_ALL});
        return 1;
    }
    if (mode == "get-device-data") {
        // Slot 10 of the device vtable is GetDeviceData.
        method(mouse, 10, {16, 0, 0, 0});
        return 1;
    }
    if (mode == "set-property") {
        method(mouse, kSetProperty, {1, 0});  // DIPROP_BUFFERSIZE
        return 1;
    }
    if (mode == "object-count") {
        // One more than 65536, the largest count that is translated. The array has room for a
        // single object, so the count has to be refused before the array is walked.
        method(mouse, kSetDataFormat, {format(arena, 65537, g32(arena.take(16)))});
        return 1;
    }
    if (mode == "object-range") {
        // 0xFFFFFFF0 + 2 x 16 wraps to 0x10 in 32 bits.
        method(mouse, kSetDataFormat, {format(arena, 2, 0xFFFFFFF0u)});
        return 1;
    }
    if (mode == "guid-range") {
        auto* objects = arena.take<uint32_t>(32);
        std::memset(objects, 0, 32);
        // Word 4 is the GUID address of the second 16-byte object. 0xFFFFFFF1 + 16 is 0x100000001,
        // one byte past 4 GiB.
        objects[4] = 0xFFFFFFF1u;
        method(mouse, kSetDataFormat, {format(arena, 2, g32(objects))});
        return 1;
    }
    return 4;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 5;
    // Telemetry is started before the trap callback is registered, so the session start line
    // precedes the crash line in the log.
    qor_srw_telemetry_init();
    qor_srw_com_set_trap_callback(&qor_srw_crash_report_unimplemented_method);
    return run(argv[1]);
}
