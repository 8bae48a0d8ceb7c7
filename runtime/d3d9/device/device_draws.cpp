// The device's draws, with the frame-trace counters and the draw-error telemetry.
#include <windows.h>
#include <d3d9.h>

#include <atomic>
#include <cstdio>

#include "core/event_hub.h"
#include "d3d9/device/device_internal.h"
#include "d3d9/resources/resource_common.h"

namespace {

// At most this many draw-error events are emitted in the life of the process; nothing here resets
// the counter.
constexpr uint32_t kEventBudget = 16;
std::atomic<uint32_t> g_draw_errors{0};

// Passes the result through unchanged, so reporting never alters what the guest sees.
uint32_t checked(HRESULT hr, const char* method, uint32_t primitives) {
    if (FAILED(hr)) qor_srw_d3d9_report_draw_error(method, static_cast<uint32_t>(hr), primitives);
    return static_cast<uint32_t>(hr);
}

}  // namespace

void qor_srw_d3d9_report_draw_error(const char* method, uint32_t hresult,
                                    uint32_t primitives) noexcept {
    // This early test keeps the counter from growing once the budget is spent, and errors seen
    // before a sink is installed do not use any of it.
    if (g_draw_errors.load() >= kEventBudget || !qor_srw_event_sink_installed()) return;
    // The increment settles races that the first test cannot. If the counter is 15 and two threads
    // pass that test, one gets 15 and emits, while the other gets 16 and returns.
    if (g_draw_errors.fetch_add(1) >= kEventBudget) return;
    // The longest method name passed from this file has 22 characters, which with a ten-digit
    // count makes 59 characters, well inside the buffer.
    char detail[128];
    std::snprintf(detail, sizeof detail, "{\"method\":\"%s\",\"prim_count\":%u}", method,
                  primitives);
    qor_srw_event_emit("d3d9", "draw-error", hresult, detail);
}

extern "C" {

// The counters are raised before the native call, so draws that fail are counted too.
uint32_t qor_srw_com_IDirect3DDevice9_DrawIndexedPrimitive(uint32_t self, uint32_t type,
                                                           uint32_t base, uint32_t min_index,
                                                           uint32_t vertices, uint32_t start,
                                                           uint32_t primitives) noexcept {
    QOR_DEVICE_OR_INVALID();
    qor_srw_event_count(kQorDrawIndexed);
    // A small draw is counted twice: 4 primitives raise both counters, 5 only the first.
    if (primitives <= 4) qor_srw_event_count(kQorDrawIndexedSmall);
    qor_srw_event_count(kQorDrawIndexedPrimitives, primitives);
    if (qor_srw_event_frame_trace_active()) qor_srw_event_frame_trace_add_draw(primitives);
    // The base vertex is signed in Direct3D, so the guest's 0xFFFFFFFF becomes -1.
    return checked(
        device->DrawIndexedPrimitive(static_cast<D3DPRIMITIVETYPE>(type), static_cast<INT>(base),
                                     min_index, vertices, start, primitives),
        "DrawIndexedPrimitive", primitives);
}

// Raises just its own counter; primitive totals and the frame trace are fed by
// DrawIndexedPrimitive alone.
uint32_t qor_srw_com_IDirect3DDevice9_DrawPrimitive(uint32_t self, uint32_t type, uint32_t start,
                                                    uint32_t primitives) noexcept {
    QOR_DEVICE_OR_INVALID();
    qor_srw_event_count(kQorDrawPrimitive);
    return checked(device->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(type), start, primitives),
                   "DrawPrimitive", primitives);
}

uint32_t qor_srw_com_IDirect3DDevice9_DrawPrimitiveUP(uint32_t self, uint32_t type,
                                                      uint32_t primitives, uint32_t data,
                                                      uint32_t stride) noexcept {
    QOR_DEVICE_OR_INVALID();
    qor_srw_event_count(kQorDrawPrimitiveUp);
    // The vertices are passed straight from guest memory, with no copy made here.
    return checked(device->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(type), primitives,
                                           qor_srw_guest_pointer<const void>(data), stride),
                   "DrawPrimitiveUP", primitives);
}

uint32_t qor_srw_com_IDirect3DDevice9_DrawIndexedPrimitiveUP(uint32_t self, uint32_t type,
                                                             uint32_t min_index, uint32_t vertices,
                                                             uint32_t primitives, uint32_t indices,
                                                             uint32_t format, uint32_t data,
                                                             uint32_t stride) noexcept {
    QOR_DEVICE_OR_INVALID();
    qor_srw_event_count(kQorDrawIndexedPrimitiveUp);
    // Indices and vertices are separate guest pointers; format gives the index width, so it must
    // reach Direct3D unchanged.
    return checked(device->DrawIndexedPrimitiveUP(
                       static_cast<D3DPRIMITIVETYPE>(type), min_index, vertices, primitives,
                       qor_srw_guest_pointer<const void>(indices), static_cast<D3DFORMAT>(format),
                       qor_srw_guest_pointer<const void>(data), stride),
                   "DrawIndexedPrimitiveUP", primitives);
}

}  // extern "C"
