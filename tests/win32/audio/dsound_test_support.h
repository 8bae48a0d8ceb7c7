#pragma once
// A sound buffer of the DirectSound tests' own, for what the system's buffers never do here:
// memory above 4 GiB, and answers no real buffer gives.

#include <windows.h>
#include <dsound.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound_test_support.h"

// Its memory lies above 4 GiB; it logs what its Unlock receives.
class HighBuffer : public IDirectSoundBuffer {
public:
    explicit HighBuffer(size_t size) : memory_(size), size_(size) {}
    bool ok() const { return memory_.high(); }
    uint8_t* bytes() const { return memory_.bytes(); }
    struct UnlockCall {
        void* p1;
        DWORD n1;
        void* p2;
        DWORD n2;
    };
    std::vector<UnlockCall> unlocks;
    std::atomic<ULONG> refs{1};

    // Set to make QueryInterface hand out the buffer for any interface, as no real one does.
    bool answers_everything = false;
    // Set to make Lock fail after writing this value to the first pointer cell.
    void* failed_lock_pointer = nullptr;

    STDMETHOD(QueryInterface)(REFIID, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = answers_everything ? this : nullptr;
        if (!answers_everything) return E_NOINTERFACE;
        ++refs;
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    STDMETHOD_(ULONG, Release)() override { return --refs; }
    STDMETHOD(GetCaps)(LPDSBCAPS) override { return E_NOTIMPL; }
    STDMETHOD(GetCurrentPosition)(LPDWORD, LPDWORD) override { return E_NOTIMPL; }
    STDMETHOD(GetFormat)(LPWAVEFORMATEX, DWORD, LPDWORD) override { return E_NOTIMPL; }
    STDMETHOD(GetVolume)(LPLONG) override { return E_NOTIMPL; }
    STDMETHOD(GetPan)(LPLONG) override { return E_NOTIMPL; }
    STDMETHOD(GetFrequency)(LPDWORD) override { return E_NOTIMPL; }
    STDMETHOD(GetStatus)(LPDWORD) override { return E_NOTIMPL; }
    STDMETHOD(Initialize)(LPDIRECTSOUND, LPCDSBUFFERDESC) override { return E_NOTIMPL; }
    STDMETHOD(Lock)
    (DWORD offset, DWORD bytes, void** p1, DWORD* n1, void** p2, DWORD* n2, DWORD) override {
        if (p1 == nullptr || n1 == nullptr || offset >= size_ || bytes > size_)
            return DSERR_INVALIDPARAM;
        if (failed_lock_pointer != nullptr) {
            *p1 = failed_lock_pointer;
            return DSERR_BUFFERLOST;
        }
        *p1 = memory_.bytes() + offset;
        *n1 = static_cast<DWORD>(offset + bytes <= size_ ? bytes : size_ - offset);
        const DWORD rest = bytes - *n1;
        if (p2 != nullptr) *p2 = rest != 0 ? memory_.bytes() : nullptr;
        if (n2 != nullptr) *n2 = rest;
        return DS_OK;
    }
    STDMETHOD(Play)(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(SetCurrentPosition)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(SetFormat)(LPCWAVEFORMATEX) override { return E_NOTIMPL; }
    STDMETHOD(SetVolume)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(SetPan)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(SetFrequency)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(Stop)() override { return E_NOTIMPL; }
    STDMETHOD(Unlock)(void* p1, DWORD n1, void* p2, DWORD n2) override {
        unlocks.push_back({p1, n1, p2, n2});
        return DS_OK;
    }
    STDMETHOD(Restore)() override { return E_NOTIMPL; }

private:
    HighBlock memory_;
    size_t size_;
};

// A DirectSound object whose CreateSoundBuffer fails after leaving `failed_cell` in the result
// cell, as no system object should.
class FailingSound : public IDirectSound8 {
public:
    IDirectSoundBuffer* failed_cell = nullptr;

    STDMETHOD(QueryInterface)(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(CreateSoundBuffer)(LPCDSBUFFERDESC, LPLPDIRECTSOUNDBUFFER out, IUnknown*) override {
        if (out != nullptr) *out = failed_cell;
        return DSERR_OUTOFMEMORY;
    }
    STDMETHOD(GetCaps)(LPDSCAPS) override { return E_NOTIMPL; }
    STDMETHOD(DuplicateSoundBuffer)(LPDIRECTSOUNDBUFFER, LPLPDIRECTSOUNDBUFFER) override {
        return E_NOTIMPL;
    }
    STDMETHOD(SetCooperativeLevel)(HWND, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(Compact)() override { return E_NOTIMPL; }
    STDMETHOD(GetSpeakerConfig)(LPDWORD) override { return E_NOTIMPL; }
    STDMETHOD(SetSpeakerConfig)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(Initialize)(LPCGUID) override { return E_NOTIMPL; }
    STDMETHOD(VerifyCertification)(LPDWORD) override { return E_NOTIMPL; }
};
