/*
 * Builds a callback client in guest memory and a native enumerator for it to be registered with,
 * so that tests can follow calls in both directions. guest_client lays out a vtable and an object
 * word pointing to it, and the handlers leave their entry state in mm_record, which record() reads
 * as a Record. FakeEnumerator appends to log and known under one mutex, so the order of
 * registrations, unregistrations and releases can be compared afterwards. It takes no reference on
 * the clients in known, so those pointers last only as long as their owner keeps them.
 */
#pragma once
// The MMDevice tests' guest client (its handlers are in mmdevice_fixtures.asm) and an
// enumerator of their own that logs what reaches it and keeps the proxies it is given.

#include <windows.h>
#include <mmdeviceapi.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "kernel_test_support.h"

extern "C" {
void mm_on_state_changed();
void mm_on_added();
void mm_on_removed();
void mm_on_default_changed();
void mm_on_property_changed();
void mm_unknown_method();
void mm_on_added_short_pop();
extern uint8_t mm_record[];
}

// Slots 3 to 5 are the three device lookups, which FakeEnumerator answers with E_NOTIMPL.
enum MMDeviceSlot { kQuery = 0, kAddRef = 1, kRelease = 2, kRegister = 6, kUnregister = 7 };

const GUID kClsidEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
const GUID kIidEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
const GUID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kIidClient = {
    0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};

struct Record {
    uint32_t slot, eax, ecx, edx, ebx, esi, edi, ebp, esp, fs, self, stack_base, stack_limit, calls;
    uint32_t pad[2];
    // Seven words cover the widest method, OnPropertyValueChanged: the object, the id pointer and
    // a 20-byte PROPERTYKEY passed by value as five words.
    uint32_t args[7];
    uint32_t pad2[9];
    wchar_t id[8201];
};
// Fourteen words and two of padding make 64 bytes; seven arguments and nine of padding make 64
// more.
static_assert(offsetof(Record, args) == 64);
static_assert(offsetof(Record, id) == 128);
// There is one record for the whole process, so the next notification overwrites it.
inline Record& record() { return *reinterpret_cast<Record*>(mm_record); }

// A guest IMMNotificationClient: its object word and its vtable in guest memory.
inline uint32_t guest_client(GuestArena& arena, uint32_t slot4 = 0, bool null_entry = false) {
    auto* vtable = arena.take<uint32_t>(32);
    const uint32_t unknown = guest_address_of(mm_unknown_method);
    // `slot4` replaces the OnDeviceAdded handler and `null_entry` clears slot 5, OnDeviceRemoved.
    const uint32_t entries[8] = {unknown,
                                 unknown,
                                 unknown,
                                 guest_address_of(mm_on_state_changed),
                                 slot4 != 0 ? slot4 : guest_address_of(mm_on_added),
                                 null_entry ? 0u : guest_address_of(mm_on_removed),
                                 guest_address_of(mm_on_default_changed),
                                 guest_address_of(mm_on_property_changed)};
    std::memcpy(vtable, entries, sizeof entries);
    auto* object = arena.take<uint32_t>(4);
    *object = g32(vtable);
    return g32(object);
}

// An enumerator that logs registrations ('R' and 'U' with the client) and its own release.
class FakeEnumerator : public IMMDeviceEnumerator {
public:
    struct Call {
        char what;
        IMMNotificationClient* client;
    };
    std::vector<Call> log;
    HRESULT next_register = S_OK;
    std::vector<IMMNotificationClient*> known;
    ULONG refs = 1;
    std::mutex mutex;  // the guest may release from two threads at once

    STDMETHOD(QueryInterface)(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override {
        std::lock_guard<std::mutex> hold(mutex);
        return ++refs;
    }
    STDMETHOD_(ULONG, Release)() override {
        std::lock_guard<std::mutex> hold(mutex);
        // Logged on every release, not just the last. Reaching zero frees nothing, so the log
        // stays readable.
        log.push_back({'X', nullptr});
        return --refs;
    }
    STDMETHOD(EnumAudioEndpoints)(EDataFlow, DWORD, IMMDeviceCollection**) override {
        return E_NOTIMPL;
    }
    STDMETHOD(GetDefaultAudioEndpoint)(EDataFlow, ERole, IMMDevice**) override { return E_NOTIMPL; }
    STDMETHOD(GetDevice)(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
    STDMETHOD(RegisterEndpointNotificationCallback)(IMMNotificationClient* client) override {
        std::lock_guard<std::mutex> hold(mutex);
        log.push_back({'R', client});
        // A refused registration is already in the log but never enters known.
        if (FAILED(next_register)) return next_register;
        known.push_back(client);
        return S_OK;
    }
    STDMETHOD(UnregisterEndpointNotificationCallback)(IMMNotificationClient* client) override {
        std::lock_guard<std::mutex> hold(mutex);
        log.push_back({'U', client});
        // Takes out one entry per call: a client registered twice needs two unregistrations.
        for (auto it = known.begin(); it != known.end(); ++it) {
            if (*it == client) {
                known.erase(it);
                return S_OK;
            }
        }
        return static_cast<HRESULT>(0x80070490);  // E_NOTFOUND
    }
};
