// The guest vtables of the bridged COM interfaces: one block per interface, every slot in the
// order of the interface's published declaration (inherited methods first). The trap and entry
// thunks, the vtable builders and the invalid-slot texts are generated from it. It is read by
// C++ and, through the C preprocessor, by the NASM template com_vtable_gen.asm.in, so it holds
// nothing but comments, the floor marks, the bases and these macro lines.
//
// QOR_COM_INTERFACE(iface, stem, kind, "name", "word", slots)
//     begins iface's vtable of `slots` slots. Its trap slots end in the invalid-slot reporter
//     qor_srw_com_<stem>_invalid_slot. kind is QOR_COM_OWN when that reporter serves iface
//     alone (slot, guest return, guest ESP); otherwise it is iface's number among the
//     interfaces that share the reporter (kind, slot, guest return, guest ESP). "name" is what
//     the reporter's texts call the interface; for a shared reporter it holds one %s, which
//     "word" fills in.
// QOR_COM_METHOD(iface, slot, method, args)
//     handled slot: entry thunk qor_srw_thunk_<iface>_<method> calling the handler
//     qor_srw_com_<iface>_<method>; args counts 32-bit guest stack words, `this` included.
// QOR_COM_TRAP(iface, slot, method)
//     slot that ends in the invalid-slot reporter; its thunk is qor_srw_thunk_<iface>_<method>.
// QOR_COM_END(iface)
// QOR_COM_SHARED_REPORTER(stem, iface0, iface1)
//     a reporter shared by two interfaces of kinds 0 and 1; stands after both.
//
// QOR_COM_INHERITS(iface, base, mark...)
//     iface's slots inherited from base (and from base's own bases, first), numbered from 0:
//     their names and guest words are declared once per base below, and one mark per slot,
//     in slot order, says what iface does with it: METHOD for a handled slot (a QOR_COM_METHOD
//     line), TRAP for one that ends in the invalid-slot reporter (a QOR_COM_TRAP line). A mark
//     too many or too few does not compile.
//
// Every includer defines all five macros; they are undefined again at the end. An interface's
// handlers live in the floor its QOR_COM_HANDLERS_<iface> mark names.

// The floor that holds each interface's handlers: that floor's library carries the interface's
// thunks, vtable builder and invalid-slot reporter.
#include "core/floors.h"
#ifndef QOR_COM_HANDLER_FLOORS
#define QOR_COM_HANDLER_FLOORS
// The guard defines these marks on the first inclusion only. Unlike the five includer macros they
// are not undefined at the end, so they stay in force for later inclusions in the same translation
// unit. The part after QOR_COM_HANDLERS_ has to be spelled exactly as the iface argument of the
// block below, not as its stem. IDirect3D9 has 17 slots, of which 16 are handled; slot 3,
// RegisterSoftwareDevice, is the one trap.
#define QOR_COM_HANDLERS_IDirect3D9 QOR_FLOOR_d3d9
// The largest table here: 119 slots, 60 handled and 59 traps. Traps still take their slot number,
// because the guest calls by position; leaving one out would move each later method, such as
// CreateQuery at 118, to the wrong place. Some pairs are split, for example SetStreamSource at 100
// is handled while GetStreamSource at 101 traps.
#define QOR_COM_HANDLERS_IDirect3DDevice9 QOR_FLOOR_d3d9
// Of its 22 slots, 0 to 16 come from the base macros and 17 to 21 are written out in its block.
// The three private data methods at 4 to 6 are its only traps, so 19 slots need a handler in this
// floor.
#define QOR_COM_HANDLERS_IDirect3DTexture9 QOR_FLOOR_d3d9
// It has the same 22 slots as the plain texture, but the two blocks are not interchangeable.
// GetCubeMapSurface takes 4 words where GetSurfaceLevel takes 3, and AddDirtyRect takes 3 instead
// of 2, because a cube call also names a face. LockRect and UnlockRect trap here. The device's own
// CreateCubeTexture, slot 25, is a trap too, so that call does not yield one of these objects.
#define QOR_COM_HANDLERS_IDirect3DCubeTexture9 QOR_FLOOR_d3d9
// Nine of the 17 slots are handled. LockRect and UnlockRect at 13 and 14 are traps, while the
// texture interface handles its own pair at 19 and 20, so a guest that locks a level has to do it
// through the texture and not through the surface.
#define QOR_COM_HANDLERS_IDirect3DSurface9 QOR_FLOOR_d3d9
// Kind 0 of the shared reporter qor_srw_com_IDirect3DBuffer9_invalid_slot. Its text is built from
// the pattern and the word: IDirect3D%sBuffer9 with Vertex gives IDirect3DVertexBuffer9. The
// thunks and handlers are not shared, since their names carry iface and not the stem.
#define QOR_COM_HANDLERS_IDirect3DVertexBuffer9 QOR_FLOOR_d3d9
// Kind 1 of the reporter it shares with the vertex buffer. This mark and the one above must name
// the same floor, because a single reporter serves both interfaces and is carried by one floor's
// library. The slot layout is also the same: 14 slots, with traps at 4 to 6 only.
#define QOR_COM_HANDLERS_IDirect3DIndexBuffer9 QOR_FLOOR_d3d9
// All five slots are handled, so no slot of this table leads to its reporter. It derives straight
// from IUnknown and not from the resource base, which is why GetDevice at slot 3 has its own line
// in the block instead of a mark.
#define QOR_COM_HANDLERS_IDirect3DVertexDeclaration9 QOR_FLOOR_d3d9
// Five slots, all handled. GetFunction at slot 4 counts 3 words: this, the data pointer and the
// size pointer. A pointer is a single word on the 32-bit guest stack, whatever its size on the
// host.
#define QOR_COM_HANDLERS_IDirect3DPixelShader9 QOR_FLOOR_d3d9
// Its slots and word counts match those of the pixel shader, yet each has its own stem and kind
// QOR_COM_OWN, so they do not share a reporter as the two buffers do. A change to one block
// therefore does not carry over to the other.
#define QOR_COM_HANDLERS_IDirect3DVertexShader9 QOR_FLOOR_d3d9
// All eight slots are handled. GetType stands at slot 4 here but at slot 10 in the resource base.
// The two cannot clash, because the interface is part of the symbol: this one is
// qor_srw_thunk_IDirect3DQuery9_GetType.
#define QOR_COM_HANDLERS_IDirect3DQuery9 QOR_FLOOR_d3d9
// A D3DX interface whose handlers nevertheless live in the d3d9 floor. Only 6 of its 27 slots are
// handled: the three IUnknown methods, GetDesc, GetConstantDesc and GetConstantByName. The guest
// can look constants up and read their descriptions, but SetDefaults and every setter, slots 11 to
// 26, are traps.
#define QOR_COM_HANDLERS_ID3DXConstantTable QOR_FLOOR_d3d9
// From here on the handlers belong to the win32 floor. Ten of the 14 slots are handled. Word
// counts are not parameter counts: Seek has three parameters besides this, but its 64-bit offset
// fills two words, which makes 1 + 2 + 1 + 1 = 5. SetSize comes to 3 in the same way.
#define QOR_COM_HANDLERS_IStream QOR_FLOOR_win32
// Fifteen of the 17 slots are handled; set_hPal at 9 and SaveAsFile at 15 trap. Render has the
// most words of any method in this list, 11: this, the device context, four destination values,
// four source values and the bounds pointer.
#define QOR_COM_HANDLERS_IPicture QOR_FLOOR_win32
// Five of the eight slots are handled: the IUnknown methods and the pair that registers and
// unregisters a notification callback. EnumAudioEndpoints, GetDefaultAudioEndpoint and GetDevice
// trap, so the guest gets no endpoint object out of this table.
#define QOR_COM_HANDLERS_IMMDeviceEnumerator QOR_FLOOR_win32
// Eight of the 11 slots are handled, with traps at 6, 9 and 10. A GUID passed by reference counts
// as one word, not four, so CreateDevice has 4: this, the GUID's address, the result pointer and
// the outer unknown.
#define QOR_COM_HANDLERS_IDirectInput8A QOR_FLOOR_win32
// Only 11 of the 32 slots are handled. Input is read as a snapshot, through Poll at 25 and
// GetDeviceState at 9; buffered reading with GetDeviceData at 10 traps, as do event notification
// at 12 and the force feedback calls at 18 to 23.
#define QOR_COM_HANDLERS_IDirectInputDevice8A QOR_FLOOR_win32
// The mark uses iface, IXAudio2, while the reporter is named after the stem,
// qor_srw_com_IXAudio2_27_invalid_slot, so the two spellings must not be mixed up. Of the 16 slots
// only CreateSubmixVoice at 9 traps. In CreateSourceVoice the float frequency ratio counts as one
// of its 8 words.
#define QOR_COM_HANDLERS_IXAudio2 QOR_FLOOR_win32
// All 19 slots come from the voice base, so its block has no slot lines of its own. Just four are
// handled: GetVoiceDetails at 0, SetVolume and GetVolume at 12 and 13, and DestroyVoice at 18.
// Slot 0 is not QueryInterface and slot 2 is not Release, so this object must never be treated as
// an IUnknown.
#define QOR_COM_HANDLERS_IXAudio2MasteringVoice QOR_FLOOR_win32
// It continues the voice base with ten methods of its own at 19 to 28, all handled. Of the 29
// slots 19 are handled; the ten traps are the effect and filter calls at 2 to 11. Its marks differ
// from the mastering voice's at slots 1 and 14 to 17, which are handled here and trap there.
#define QOR_COM_HANDLERS_IXAudio2SourceVoice QOR_FLOOR_win32
// Ten of the 12 slots are handled; DuplicateSoundBuffer at 5 and SetSpeakerConfig at 9 trap.
// VerifyCertification stands last, at 11, because IDirectSound8 adds it after the methods of the
// older IDirectSound, whose slots keep their numbers.
#define QOR_COM_HANDLERS_IDirectSound8 QOR_FLOOR_win32
// Twenty of the 24 slots are handled, with traps at 10 and 21 to 23. Lock counts 8 words because
// it returns two regions, a pointer and a size for each, beside this, the offset, the length and
// the flags. A new interface needs a mark in this list as well as a block below.
#define QOR_COM_HANDLERS_IDirectSoundBuffer8 QOR_FLOOR_win32
#endif

// The bases, each slot's name and guest words once; a base's slots follow its own base's.
#ifndef QOR_COM_BASES
#define QOR_COM_BASES
// Picks the base macro by pasting its name, and hands the marks on as separate arguments:
// (IStream, IUnknown, METHOD, METHOD, METHOD) becomes QOR_COM_BASE_IUnknown(IStream, METHOD,
// METHOD, METHOD). The base macro has a fixed number of parameters, and that is what rejects a
// wrong number of marks. The marks pass through __VA_ARGS__, which is not an operand of ##, so
// they are macro-expanded on the way; an includer must therefore not have macros named METHOD or
// TRAP when it includes this header.
#define QOR_COM_INHERITS(iface, base, ...) QOR_COM_BASE_##base(iface, __VA_ARGS__)
// The step between a mark and the includer's own macro. The base macros are defined once, but the
// name QOR_COM_METHOD in this body is looked up only when a block below is expanded. Each
// inclusion therefore gets its current definition, even though the previous one was undefined at
// the end of the header. Inherited slots thus produce the same lines as slots written out by hand.
#define QOR_COM_MARK_METHOD(iface, slot, method, args) QOR_COM_METHOD(iface, slot, method, args)
// Takes the same four arguments as the METHOD form, so that a base line can paste either word
// without knowing which it gets, and then drops args because QOR_COM_TRAP has no such parameter.
// With TRAP for slot 4, (IDirect3DTexture9, 4, SetPrivateData, 5) becomes
// QOR_COM_TRAP(IDirect3DTexture9, 4, SetPrivateData). A third kind of mark would need its own
// QOR_COM_MARK_ macro here; a misspelled one pastes to a name that has no definition.
#define QOR_COM_MARK_TRAP(iface, slot, method, args) QOR_COM_TRAP(iface, slot, method)

// The innermost base: it fixes slots 0 to 2 for each interface that reaches it, directly or
// through another base. For IStream the first mark gives QOR_COM_MARK_METHOD(IStream, 0,
// QueryInterface, 3), then QOR_COM_METHOD with the same arguments, and so the handler
// qor_srw_com_IStream_QueryInterface. The 3 words are this, the interface id's address and the
// result pointer. A change to a number here reaches all of those tables at once.
#define QOR_COM_BASE_IUnknown(iface, m0, m1, m2) \
    QOR_COM_MARK_##m0(iface, 0, QueryInterface, 3)  \
    QOR_COM_MARK_##m1(iface, 1, AddRef, 1)          \
    QOR_COM_MARK_##m2(iface, 2, Release, 1)

// Eleven marks: the first three go on to IUnknown and the other eight describe slots 3 to 10. The
// slot numbers are literal, so nothing recounts them; a method added or moved in a base means
// renumbering by hand the lines after it, the bases built on this one and the blocks that use
// them. Parameter mN always belongs to slot N, which makes a wrong pairing easy to spot.
// SetPrivateData has 5 words: this, the GUID's address, the data pointer, the size and the flags.
#define QOR_COM_BASE_IDirect3DResource9(iface, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10) \
    QOR_COM_BASE_IUnknown(iface, m0, m1, m2)                                              \
    QOR_COM_MARK_##m3(iface, 3, GetDevice, 2)                                             \
    QOR_COM_MARK_##m4(iface, 4, SetPrivateData, 5)                                        \
    QOR_COM_MARK_##m5(iface, 5, GetPrivateData, 4)                                        \
    QOR_COM_MARK_##m6(iface, 6, FreePrivateData, 2)                                       \
    QOR_COM_MARK_##m7(iface, 7, SetPriority, 2)                                           \
    QOR_COM_MARK_##m8(iface, 8, GetPriority, 1)                                           \
    QOR_COM_MARK_##m9(iface, 9, PreLoad, 1)                                               \
    QOR_COM_MARK_##m10(iface, 10, GetType, 1)

// Seventeen marks: eleven go to the resource base, which passes three of them on to IUnknown, and
// six cover slots 11 to 16. An interface built on this base therefore starts its own lines at 17,
// as GetLevelDesc does in both texture blocks. The inner base is expanded first, so the lines come
// out in slot order from 0 to 16. For IDirect3DTexture9 the fifth mark, m4, is TRAP; it travels
// one level down and makes slot 4, SetPrivateData, a trap, while m11 is used here for SetLOD.
#define QOR_COM_BASE_IDirect3DBaseTexture9(iface, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, \
                                           m11, m12, m13, m14, m15, m16)                      \
    QOR_COM_BASE_IDirect3DResource9(iface, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10)       \
    QOR_COM_MARK_##m11(iface, 11, SetLOD, 2)                                                  \
    QOR_COM_MARK_##m12(iface, 12, GetLOD, 1)                                                  \
    QOR_COM_MARK_##m13(iface, 13, GetLevelCount, 1)                                           \
    QOR_COM_MARK_##m14(iface, 14, SetAutoGenFilterType, 2)                                    \
    QOR_COM_MARK_##m15(iface, 15, GetAutoGenFilterType, 1)                                    \
    QOR_COM_MARK_##m16(iface, 16, GenerateMipSubLevels, 1)

// XAudio2 2.7's voice base, which has no IUnknown slots.
#define QOR_COM_BASE_IXAudio2Voice(iface, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, \
                                   m12, m13, m14, m15, m16, m17, m18)                      \
    QOR_COM_MARK_##m0(iface, 0, GetVoiceDetails, 2)                                        \
    QOR_COM_MARK_##m1(iface, 1, SetOutputVoices, 2)                                        \
    QOR_COM_MARK_##m2(iface, 2, SetEffectChain, 2)                                         \
    QOR_COM_MARK_##m3(iface, 3, EnableEffect, 3)                                           \
    QOR_COM_MARK_##m4(iface, 4, DisableEffect, 3)                                          \
    QOR_COM_MARK_##m5(iface, 5, GetEffectState, 3)                                         \
    QOR_COM_MARK_##m6(iface, 6, SetEffectParameters, 5)                                    \
    QOR_COM_MARK_##m7(iface, 7, GetEffectParameters, 4)                                    \
    QOR_COM_MARK_##m8(iface, 8, SetFilterParameters, 3)                                    \
    QOR_COM_MARK_##m9(iface, 9, GetFilterParameters, 2)                                    \
    QOR_COM_MARK_##m10(iface, 10, SetOutputFilterParameters, 4)                            \
    QOR_COM_MARK_##m11(iface, 11, GetOutputFilterParameters, 3)                            \
    QOR_COM_MARK_##m12(iface, 12, SetVolume, 3)                                            \
    QOR_COM_MARK_##m13(iface, 13, GetVolume, 2)                                            \
    QOR_COM_MARK_##m14(iface, 14, SetChannelVolumes, 4)                                    \
    QOR_COM_MARK_##m15(iface, 15, GetChannelVolumes, 3)                                    \
    QOR_COM_MARK_##m16(iface, 16, SetOutputMatrix, 6)                                      \
    QOR_COM_MARK_##m17(iface, 17, GetOutputMatrix, 5)                                      \
    QOR_COM_MARK_##m18(iface, 18, DestroyVoice, 1)
#endif

// Direct3D 9
QOR_COM_INTERFACE(IDirect3D9, IDirect3D9, QOR_COM_OWN, "IDirect3D9", "", 17)
QOR_COM_INHERITS(IDirect3D9, IUnknown, METHOD, METHOD, METHOD)
QOR_COM_TRAP(IDirect3D9, 3, RegisterSoftwareDevice)
QOR_COM_METHOD(IDirect3D9, 4, GetAdapterCount, 1)
QOR_COM_METHOD(IDirect3D9, 5, GetAdapterIdentifier, 4)
QOR_COM_METHOD(IDirect3D9, 6, GetAdapterModeCount, 3)
QOR_COM_METHOD(IDirect3D9, 7, EnumAdapterModes, 5)
QOR_COM_METHOD(IDirect3D9, 8, GetAdapterDisplayMode, 3)
QOR_COM_METHOD(IDirect3D9, 9, CheckDeviceType, 6)
QOR_COM_METHOD(IDirect3D9, 10, CheckDeviceFormat, 7)
QOR_COM_METHOD(IDirect3D9, 11, CheckDeviceMultiSampleType, 7)
QOR_COM_METHOD(IDirect3D9, 12, CheckDepthStencilMatch, 6)
QOR_COM_METHOD(IDirect3D9, 13, CheckDeviceFormatConversion, 5)
QOR_COM_METHOD(IDirect3D9, 14, GetDeviceCaps, 4)
QOR_COM_METHOD(IDirect3D9, 15, GetAdapterMonitor, 2)
QOR_COM_METHOD(IDirect3D9, 16, CreateDevice, 7)
QOR_COM_END(IDirect3D9)

QOR_COM_INTERFACE(IDirect3DDevice9, IDirect3DDevice9, QOR_COM_OWN, "IDirect3DDevice9", "", 119)
QOR_COM_INHERITS(IDirect3DDevice9, IUnknown, METHOD, METHOD, METHOD)
QOR_COM_METHOD(IDirect3DDevice9, 3, TestCooperativeLevel, 1)
QOR_COM_TRAP(IDirect3DDevice9, 4, GetAvailableTextureMem)
QOR_COM_TRAP(IDirect3DDevice9, 5, EvictManagedResources)
QOR_COM_TRAP(IDirect3DDevice9, 6, GetDirect3D)
QOR_COM_METHOD(IDirect3DDevice9, 7, GetDeviceCaps, 2)
QOR_COM_METHOD(IDirect3DDevice9, 8, GetDisplayMode, 3)
QOR_COM_METHOD(IDirect3DDevice9, 9, GetCreationParameters, 2)
QOR_COM_TRAP(IDirect3DDevice9, 10, SetCursorProperties)
QOR_COM_TRAP(IDirect3DDevice9, 11, SetCursorPosition)
QOR_COM_TRAP(IDirect3DDevice9, 12, ShowCursor)
QOR_COM_TRAP(IDirect3DDevice9, 13, CreateAdditionalSwapChain)
QOR_COM_TRAP(IDirect3DDevice9, 14, GetSwapChain)
QOR_COM_METHOD(IDirect3DDevice9, 15, GetNumberOfSwapChains, 1)
QOR_COM_METHOD(IDirect3DDevice9, 16, Reset, 2)
QOR_COM_METHOD(IDirect3DDevice9, 17, Present, 5)
QOR_COM_METHOD(IDirect3DDevice9, 18, GetBackBuffer, 5)
QOR_COM_TRAP(IDirect3DDevice9, 19, GetRasterStatus)
QOR_COM_TRAP(IDirect3DDevice9, 20, SetDialogBoxMode)
QOR_COM_TRAP(IDirect3DDevice9, 21, SetGammaRamp)
QOR_COM_TRAP(IDirect3DDevice9, 22, GetGammaRamp)
QOR_COM_METHOD(IDirect3DDevice9, 23, CreateTexture, 9)
QOR_COM_TRAP(IDirect3DDevice9, 24, CreateVolumeTexture)
QOR_COM_TRAP(IDirect3DDevice9, 25, CreateCubeTexture)
QOR_COM_METHOD(IDirect3DDevice9, 26, CreateVertexBuffer, 7)
QOR_COM_METHOD(IDirect3DDevice9, 27, CreateIndexBuffer, 7)
QOR_COM_METHOD(IDirect3DDevice9, 28, CreateRenderTarget, 9)
QOR_COM_METHOD(IDirect3DDevice9, 29, CreateDepthStencilSurface, 9)
QOR_COM_TRAP(IDirect3DDevice9, 30, UpdateSurface)
QOR_COM_TRAP(IDirect3DDevice9, 31, UpdateTexture)
QOR_COM_METHOD(IDirect3DDevice9, 32, GetRenderTargetData, 3)
QOR_COM_TRAP(IDirect3DDevice9, 33, GetFrontBufferData)
QOR_COM_METHOD(IDirect3DDevice9, 34, StretchRect, 6)
QOR_COM_TRAP(IDirect3DDevice9, 35, ColorFill)
QOR_COM_METHOD(IDirect3DDevice9, 36, CreateOffscreenPlainSurface, 7)
QOR_COM_METHOD(IDirect3DDevice9, 37, SetRenderTarget, 3)
QOR_COM_METHOD(IDirect3DDevice9, 38, GetRenderTarget, 3)
QOR_COM_METHOD(IDirect3DDevice9, 39, SetDepthStencilSurface, 2)
QOR_COM_METHOD(IDirect3DDevice9, 40, GetDepthStencilSurface, 2)
QOR_COM_METHOD(IDirect3DDevice9, 41, BeginScene, 1)
QOR_COM_METHOD(IDirect3DDevice9, 42, EndScene, 1)
QOR_COM_METHOD(IDirect3DDevice9, 43, Clear, 7)
QOR_COM_TRAP(IDirect3DDevice9, 44, SetTransform)
QOR_COM_TRAP(IDirect3DDevice9, 45, GetTransform)
QOR_COM_TRAP(IDirect3DDevice9, 46, MultiplyTransform)
QOR_COM_METHOD(IDirect3DDevice9, 47, SetViewport, 2)
QOR_COM_METHOD(IDirect3DDevice9, 48, GetViewport, 2)
QOR_COM_TRAP(IDirect3DDevice9, 49, SetMaterial)
QOR_COM_TRAP(IDirect3DDevice9, 50, GetMaterial)
QOR_COM_TRAP(IDirect3DDevice9, 51, SetLight)
QOR_COM_TRAP(IDirect3DDevice9, 52, GetLight)
QOR_COM_TRAP(IDirect3DDevice9, 53, LightEnable)
QOR_COM_TRAP(IDirect3DDevice9, 54, GetLightEnable)
QOR_COM_TRAP(IDirect3DDevice9, 55, SetClipPlane)
QOR_COM_TRAP(IDirect3DDevice9, 56, GetClipPlane)
QOR_COM_METHOD(IDirect3DDevice9, 57, SetRenderState, 3)
QOR_COM_METHOD(IDirect3DDevice9, 58, GetRenderState, 3)
QOR_COM_TRAP(IDirect3DDevice9, 59, CreateStateBlock)
QOR_COM_TRAP(IDirect3DDevice9, 60, BeginStateBlock)
QOR_COM_TRAP(IDirect3DDevice9, 61, EndStateBlock)
QOR_COM_TRAP(IDirect3DDevice9, 62, SetClipStatus)
QOR_COM_TRAP(IDirect3DDevice9, 63, GetClipStatus)
QOR_COM_METHOD(IDirect3DDevice9, 64, GetTexture, 3)
QOR_COM_METHOD(IDirect3DDevice9, 65, SetTexture, 3)
QOR_COM_METHOD(IDirect3DDevice9, 66, GetTextureStageState, 4)
QOR_COM_METHOD(IDirect3DDevice9, 67, SetTextureStageState, 4)
QOR_COM_METHOD(IDirect3DDevice9, 68, GetSamplerState, 4)
QOR_COM_METHOD(IDirect3DDevice9, 69, SetSamplerState, 4)
QOR_COM_TRAP(IDirect3DDevice9, 70, ValidateDevice)
QOR_COM_TRAP(IDirect3DDevice9, 71, SetPaletteEntries)
QOR_COM_TRAP(IDirect3DDevice9, 72, GetPaletteEntries)
QOR_COM_TRAP(IDirect3DDevice9, 73, SetCurrentTexturePalette)
QOR_COM_TRAP(IDirect3DDevice9, 74, GetCurrentTexturePalette)
QOR_COM_METHOD(IDirect3DDevice9, 75, SetScissorRect, 2)
QOR_COM_METHOD(IDirect3DDevice9, 76, GetScissorRect, 2)
QOR_COM_TRAP(IDirect3DDevice9, 77, SetSoftwareVertexProcessing)
QOR_COM_TRAP(IDirect3DDevice9, 78, GetSoftwareVertexProcessing)
QOR_COM_TRAP(IDirect3DDevice9, 79, SetNPatchMode)
QOR_COM_TRAP(IDirect3DDevice9, 80, GetNPatchMode)
QOR_COM_METHOD(IDirect3DDevice9, 81, DrawPrimitive, 4)
QOR_COM_METHOD(IDirect3DDevice9, 82, DrawIndexedPrimitive, 7)
QOR_COM_METHOD(IDirect3DDevice9, 83, DrawPrimitiveUP, 5)
QOR_COM_METHOD(IDirect3DDevice9, 84, DrawIndexedPrimitiveUP, 9)
QOR_COM_TRAP(IDirect3DDevice9, 85, ProcessVertices)
QOR_COM_METHOD(IDirect3DDevice9, 86, CreateVertexDeclaration, 3)
QOR_COM_METHOD(IDirect3DDevice9, 87, SetVertexDeclaration, 2)
QOR_COM_METHOD(IDirect3DDevice9, 88, GetVertexDeclaration, 2)
QOR_COM_METHOD(IDirect3DDevice9, 89, SetFVF, 2)
QOR_COM_METHOD(IDirect3DDevice9, 90, GetFVF, 2)
QOR_COM_METHOD(IDirect3DDevice9, 91, CreateVertexShader, 3)
QOR_COM_METHOD(IDirect3DDevice9, 92, SetVertexShader, 2)
QOR_COM_METHOD(IDirect3DDevice9, 93, GetVertexShader, 2)
QOR_COM_METHOD(IDirect3DDevice9, 94, SetVertexShaderConstantF, 4)
QOR_COM_METHOD(IDirect3DDevice9, 95, GetVertexShaderConstantF, 4)
QOR_COM_TRAP(IDirect3DDevice9, 96, SetVertexShaderConstantI)
QOR_COM_TRAP(IDirect3DDevice9, 97, GetVertexShaderConstantI)
QOR_COM_TRAP(IDirect3DDevice9, 98, SetVertexShaderConstantB)
QOR_COM_TRAP(IDirect3DDevice9, 99, GetVertexShaderConstantB)
QOR_COM_METHOD(IDirect3DDevice9, 100, SetStreamSource, 5)
QOR_COM_TRAP(IDirect3DDevice9, 101, GetStreamSource)
QOR_COM_TRAP(IDirect3DDevice9, 102, SetStreamSourceFreq)
QOR_COM_TRAP(IDirect3DDevice9, 103, GetStreamSourceFreq)
QOR_COM_METHOD(IDirect3DDevice9, 104, SetIndices, 2)
QOR_COM_TRAP(IDirect3DDevice9, 105, GetIndices)
QOR_COM_METHOD(IDirect3DDevice9, 106, CreatePixelShader, 3)
QOR_COM_METHOD(IDirect3DDevice9, 107, SetPixelShader, 2)
QOR_COM_METHOD(IDirect3DDevice9, 108, GetPixelShader, 2)
QOR_COM_METHOD(IDirect3DDevice9, 109, SetPixelShaderConstantF, 4)
QOR_COM_METHOD(IDirect3DDevice9, 110, GetPixelShaderConstantF, 4)
QOR_COM_TRAP(IDirect3DDevice9, 111, SetPixelShaderConstantI)
QOR_COM_TRAP(IDirect3DDevice9, 112, GetPixelShaderConstantI)
QOR_COM_TRAP(IDirect3DDevice9, 113, SetPixelShaderConstantB)
QOR_COM_TRAP(IDirect3DDevice9, 114, GetPixelShaderConstantB)
QOR_COM_TRAP(IDirect3DDevice9, 115, DrawRectPatch)
QOR_COM_TRAP(IDirect3DDevice9, 116, DrawTriPatch)
QOR_COM_TRAP(IDirect3DDevice9, 117, DeletePatch)
QOR_COM_METHOD(IDirect3DDevice9, 118, CreateQuery, 3)
QOR_COM_END(IDirect3DDevice9)

QOR_COM_INTERFACE(IDirect3DTexture9, IDirect3DTexture9, QOR_COM_OWN, "IDirect3DTexture9", "", 22)
QOR_COM_INHERITS(IDirect3DTexture9, IDirect3DBaseTexture9,
                 METHOD, METHOD, METHOD,  // IUnknown
                 METHOD, TRAP, TRAP, TRAP, METHOD, METHOD, METHOD, METHOD,  // IDirect3DResource9
                 METHOD, METHOD, METHOD, METHOD, METHOD, METHOD)  // IDirect3DBaseTexture9
QOR_COM_METHOD(IDirect3DTexture9, 17, GetLevelDesc, 3)
QOR_COM_METHOD(IDirect3DTexture9, 18, GetSurfaceLevel, 3)
QOR_COM_METHOD(IDirect3DTexture9, 19, LockRect, 5)
QOR_COM_METHOD(IDirect3DTexture9, 20, UnlockRect, 2)
QOR_COM_METHOD(IDirect3DTexture9, 21, AddDirtyRect, 2)
QOR_COM_END(IDirect3DTexture9)

QOR_COM_INTERFACE(IDirect3DCubeTexture9, IDirect3DCubeTexture9, QOR_COM_OWN, "IDirect3DCubeTexture9", "", 22)
QOR_COM_INHERITS(IDirect3DCubeTexture9, IDirect3DBaseTexture9,
                 METHOD, METHOD, METHOD,  // IUnknown
                 METHOD, TRAP, TRAP, TRAP, METHOD, METHOD, METHOD, METHOD,  // IDirect3DResource9
                 METHOD, METHOD, METHOD, METHOD, METHOD, METHOD)  // IDirect3DBaseTexture9
QOR_COM_METHOD(IDirect3DCubeTexture9, 17, GetLevelDesc, 3)
QOR_COM_METHOD(IDirect3DCubeTexture9, 18, GetCubeMapSurface, 4)
QOR_COM_TRAP(IDirect3DCubeTexture9, 19, LockRect)
QOR_COM_TRAP(IDirect3DCubeTexture9, 20, UnlockRect)
QOR_COM_METHOD(IDirect3DCubeTexture9, 21, AddDirtyRect, 3)
QOR_COM_END(IDirect3DCubeTexture9)

QOR_COM_INTERFACE(IDirect3DSurface9, IDirect3DSurface9, QOR_COM_OWN, "IDirect3DSurface9", "", 17)
QOR_COM_INHERITS(IDirect3DSurface9, IDirect3DResource9,
                 METHOD, METHOD, METHOD,  // IUnknown
                 METHOD, TRAP, TRAP, TRAP, METHOD, METHOD, METHOD, METHOD)  // IDirect3DResource9
QOR_COM_TRAP(IDirect3DSurface9, 11, GetContainer)
QOR_COM_METHOD(IDirect3DSurface9, 12, GetDesc, 2)
QOR_COM_TRAP(IDirect3DSurface9, 13, LockRect)
QOR_COM_TRAP(IDirect3DSurface9, 14, UnlockRect)
QOR_COM_TRAP(IDirect3DSurface9, 15, GetDC)
QOR_COM_TRAP(IDirect3DSurface9, 16, ReleaseDC)
QOR_COM_END(IDirect3DSurface9)

QOR_COM_INTERFACE(IDirect3DVertexBuffer9, IDirect3DBuffer9, 0, "IDirect3D%sBuffer9", "Vertex", 14)
QOR_COM_INHERITS(IDirect3DVertexBuffer9, IDirect3DResource9,
                 METHOD, METHOD, METHOD,  // IUnknown
                 METHOD, TRAP, TRAP, TRAP, METHOD, METHOD, METHOD, METHOD)  // IDirect3DResource9
QOR_COM_METHOD(IDirect3DVertexBuffer9, 11, Lock, 5)
QOR_COM_METHOD(IDirect3DVertexBuffer9, 12, Unlock, 1)
QOR_COM_METHOD(IDirect3DVertexBuffer9, 13, GetDesc, 2)
QOR_COM_END(IDirect3DVertexBuffer9)

QOR_COM_INTERFACE(IDirect3DIndexBuffer9, IDirect3DBuffer9, 1, "IDirect3D%sBuffer9", "Index", 14)
QOR_COM_INHERITS(IDirect3DIndexBuffer9, IDirect3DResource9,
                 METHOD, METHOD, METHOD,  // IUnknown
                 METHOD, TRAP, TRAP, TRAP, METHOD, METHOD, METHOD, METHOD)  // IDirect3DResource9
QOR_COM_METHOD(IDirect3DIndexBuffer9, 11, Lock, 5)
QOR_COM_METHOD(IDirect3DIndexBuffer9, 12, Unlock, 1)
QOR_COM_METHOD(IDirect3DIndexBuffer9, 13, GetDesc, 2)
QOR_COM_END(IDirect3DIndexBuffer9)
QOR_COM_SHARED_REPORTER(IDirect3DBuffer9, IDirect3DVertexBuffer9, IDirect3DIndexBuffer9)

QOR_COM_INTERFACE(IDirect3DVertexDeclaration9, IDirect3DVertexDeclaration9, QOR_COM_OWN, "IDirect3DVertexDeclaration9", "", 5)
QOR_COM_INHERITS(IDirect3DVertexDeclaration9, IUnknown, METHOD, METHOD, METHOD)
QOR_COM_METHOD(IDirect3DVertexDeclaration9, 3, GetDevice, 2)
QOR_COM_METHOD(IDirect3DVertexDeclaration9, 4, GetDeclaration, 3)
QOR_COM_END(IDirect3DVertexDeclaration9)

QOR_COM_INTERFACE(IDirect3DPixelShader9, IDirect3DPixelShader9, QOR_COM_OWN, "IDirect3DPixelShader9", "", 5)
QOR_COM_INHERITS(IDirect3DPixelShader9, IUnknown, METHOD, METHOD, METHOD)
QOR_COM_METHOD(IDirect3DPixelShader9, 3, GetDevice, 2)
QOR_COM_METHOD(IDirect3DPixelShader9, 4, GetFunction, 3)
QOR_COM_END(IDirect3DPixelShader9)

QOR_COM_INTERFACE(IDirect3DVertexShader9, IDirect3DVertexShader9, QOR_COM_OWN, "IDirect3DVertexShader9", "", 5)
QOR_COM_INHERITS(IDirect3DVertexShader9, IUnknown, METHOD, METHOD, METHOD)
QOR_COM_METHOD(IDirect3DVertexShader9, 3, GetDevice, 2)
QOR_COM_METHOD(IDirect3DVertexShader9, 4, GetFunction, 3)
QOR_COM_END(IDirect3DVertexShader9)

QOR_COM_INTERFACE(IDirect3DQuery9, IDirect3DQuery9, QOR_COM_OWN, "IDirect3DQuery9", "", 8)
QOR_COM_INHERITS(IDirect3DQuery9, IUnknown, METHOD, METHOD, METHOD)
QOR_COM_METHOD(IDirect3DQuery9, 3, GetDevice, 2)
QOR_COM_METHOD(IDirect3DQuery9, 4, GetType, 1)
QOR_COM_METHOD(IDirect3DQuery9, 5, GetDataSize, 1)
QOR_COM_METHOD(IDirect3DQuery9, 6, Issue, 2)
QOR_COM_METHOD(IDirect3DQuery9, 7, GetData, 4)
QOR_COM_END(IDirect3DQuery9)

// D3DX 9
QOR_COM_INTERFACE(ID3DXConstantTable, ID3DXConstantTable, QOR_COM_OWN, "ID3DXConstantTable", "", 27)
QOR_COM_INHERITS(ID3DXConstantTable, IUnknown, METHOD, METHOD, METHOD)
QOR_COM_TRAP(ID3DXConstantTable, 3, GetBufferPointer)
QOR_COM_TRAP(ID3DXConstantTable, 4, GetBufferSize)
QOR_COM_METHOD(ID3DXConstantTable, 5, GetDesc, 2)
QOR_COM_METHOD(ID3DXConstantTable, 6, GetConstantDesc, 4)
QOR_COM_TRAP(ID3DXConstantTable, 7, GetSamplerIndex)
QOR_COM_TRAP(ID3DXConstantTable, 8, GetConstant)
QOR_COM_METHOD(ID3DXConstantTable, 9, GetConstantByName, 3)
QOR_COM_TRAP(ID3DXConstantTable, 10, GetConstantElement)
QOR_COM_TRAP(ID3DXConstantTable, 11, SetDefaults)
QOR_COM_TRAP(ID3DXConstantTable, 12, SetValue)
QOR_COM_TRAP(ID3DXConstantTable, 13, SetBool)
QOR_COM_TRAP(ID3DXConstantTable, 14, SetBoolArray)
QOR_COM_TRAP(ID3DXConstantTable, 15, SetInt)
QOR_COM_TRAP(ID3DXConstantTable, 16, SetIntArray)
QOR_COM_TRAP(ID3DXConstantTable, 17, SetFloat)
QOR_COM_TRAP(ID3DXConstantTable, 18, SetFloatArray)
QOR_COM_TRAP(ID3DXConstantTable, 19, SetVector)
QOR_COM_TRAP(ID3DXConstantTable, 20, SetVectorArray)
QOR_COM_TRAP(ID3DXConstantTable, 21, SetMatrix)
QOR_COM_TRAP(ID3DXConstantTable, 22, SetMatrixArray)
QOR_COM_TRAP(ID3DXConstantTable, 23, SetMatrixPointerArray)
QOR_COM_TRAP(ID3DXConstantTable, 24, SetMatrixTranspose)
QOR_COM_TRAP(ID3DXConstantTable, 25, SetMatrixTransposeArray)
QOR_COM_TRAP(ID3DXConstantTable, 26, SetMatrixTransposePointerArray)
QOR_COM_END(ID3DXConstantTable)

// OLE
QOR_COM_INTERFACE(IStream, IStream, QOR_COM_OWN, "IStream", "", 14)
QOR_COM_INHERITS(IStream, IUnknown, METHOD, METHOD, METHOD)
QOR_COM_METHOD(IStream, 3, Read, 4)
QOR_COM_METHOD(IStream, 4, Write, 4)
QOR_COM_METHOD(IStream, 5, Seek, 5)
QOR_COM_METHOD(IStream, 6, SetSize, 3)
QOR_COM_TRAP(IStream, 7, CopyTo)
QOR_COM_METHOD(IStream, 8, Commit, 2)
QOR_COM_METHOD(IStream, 9, Revert, 1)
QOR_COM_TRAP(IStream, 10, LockRegion)
QOR_COM_TRAP(IStream, 11, UnlockRegion)
QOR_COM_METHOD(IStream, 12, Stat, 3)
QOR_COM_TRAP(IStream, 13, Clone)
QOR_COM_END(IStream)

QOR_COM_INTERFACE(IPicture, IPicture, QOR_COM_OWN, "IPicture", "", 17)
QOR_COM_INHERITS(IPicture, IUnknown, METHOD, METHOD, METHOD)
QOR_COM_METHOD(IPicture, 3, get_Handle, 2)
QOR_COM_METHOD(IPicture, 4, get_hPal, 2)
QOR_COM_METHOD(IPicture, 5, get_Type, 2)
QOR_COM_METHOD(IPicture, 6, get_Width, 2)
QOR_COM_METHOD(IPicture, 7, get_Height, 2)
QOR_COM_METHOD(IPicture, 8, Render, 11)
QOR_COM_TRAP(IPicture, 9, set_hPal)
QOR_COM_METHOD(IPicture, 10, get_CurDC, 2)
QOR_COM_METHOD(IPicture, 11, SelectPicture, 4)
QOR_COM_METHOD(IPicture, 12, get_KeepOriginalFormat, 2)
QOR_COM_METHOD(IPicture, 13, put_KeepOriginalFormat, 2)
QOR_COM_METHOD(IPicture, 14, PictureChanged, 1)
QOR_COM_TRAP(IPicture, 15, SaveAsFile)
QOR_COM_METHOD(IPicture, 16, get_Attributes, 2)
QOR_COM_END(IPicture)

// MMDevice
QOR_COM_INTERFACE(IMMDeviceEnumerator, IMMDeviceEnumerator, QOR_COM_OWN, "IMMDeviceEnumerator", "", 8)
QOR_COM_INHERITS(IMMDeviceEnumerator, IUnknown, METHOD, METHOD, METHOD)
QOR_COM_TRAP(IMMDeviceEnumerator, 3, EnumAudioEndpoints)
QOR_COM_TRAP(IMMDeviceEnumerator, 4, GetDefaultAudioEndpoint)
QOR_COM_TRAP(IMMDeviceEnumerator, 5, GetDevice)
QOR_COM_METHOD(IMMDeviceEnumerator, 6, RegisterEndpointNotificationCallback, 2)
QOR_COM_METHOD(IMMDeviceEnumerator, 7, UnregisterEndpointNotificationCallback, 2)
QOR_COM_END(IMMDeviceEnumerator)

// DirectInput 8
QOR_COM_INTERFACE(IDirectInput8A, IDirectInput8A, QOR_COM_OWN, "IDirectInput8A", "", 11)
QOR_COM_INHERITS(IDirectInput8A, IUnknown, METHOD, METHOD, METHOD)
QOR_COM_METHOD(IDirectInput8A, 3, CreateDevice, 4)
QOR_COM_METHOD(IDirectInput8A, 4, EnumDevices, 5)
QOR_COM_METHOD(IDirectInput8A, 5, GetDeviceStatus, 2)
QOR_COM_TRAP(IDirectInput8A, 6, RunControlPanel)
QOR_COM_METHOD(IDirectInput8A, 7, Initialize, 3)
QOR_COM_METHOD(IDirectInput8A, 8, FindDevice, 4)
QOR_COM_TRAP(IDirectInput8A, 9, EnumDevicesBySemantics)
QOR_COM_TRAP(IDirectInput8A, 10, ConfigureDevices)
QOR_COM_END(IDirectInput8A)

QOR_COM_INTERFACE(IDirectInputDevice8A, IDirectInputDevice8A, QOR_COM_OWN, "IDirectInputDevice8A", "", 32)
QOR_COM_INHERITS(IDirectInputDevice8A, IUnknown, METHOD, METHOD, METHOD)
QOR_COM_TRAP(IDirectInputDevice8A, 3, GetCapabilities)
QOR_COM_METHOD(IDirectInputDevice8A, 4, EnumObjects, 4)
QOR_COM_TRAP(IDirectInputDevice8A, 5, GetProperty)
QOR_COM_METHOD(IDirectInputDevice8A, 6, SetProperty, 3)
QOR_COM_METHOD(IDirectInputDevice8A, 7, Acquire, 1)
QOR_COM_METHOD(IDirectInputDevice8A, 8, Unacquire, 1)
QOR_COM_METHOD(IDirectInputDevice8A, 9, GetDeviceState, 3)
QOR_COM_TRAP(IDirectInputDevice8A, 10, GetDeviceData)
QOR_COM_METHOD(IDirectInputDevice8A, 11, SetDataFormat, 2)
QOR_COM_TRAP(IDirectInputDevice8A, 12, SetEventNotification)
QOR_COM_METHOD(IDirectInputDevice8A, 13, SetCooperativeLevel, 3)
QOR_COM_TRAP(IDirectInputDevice8A, 14, GetObjectInfo)
QOR_COM_TRAP(IDirectInputDevice8A, 15, GetDeviceInfo)
QOR_COM_TRAP(IDirectInputDevice8A, 16, RunControlPanel)
QOR_COM_TRAP(IDirectInputDevice8A, 17, Initialize)
QOR_COM_TRAP(IDirectInputDevice8A, 18, CreateEffect)
QOR_COM_TRAP(IDirectInputDevice8A, 19, EnumEffects)
QOR_COM_TRAP(IDirectInputDevice8A, 20, GetEffectInfo)
QOR_COM_TRAP(IDirectInputDevice8A, 21, GetForceFeedbackState)
QOR_COM_TRAP(IDirectInputDevice8A, 22, SendForceFeedbackCommand)
QOR_COM_TRAP(IDirectInputDevice8A, 23, EnumCreatedEffectObjects)
QOR_COM_TRAP(IDirectInputDevice8A, 24, Escape)
QOR_COM_METHOD(IDirectInputDevice8A, 25, Poll, 1)
QOR_COM_TRAP(IDirectInputDevice8A, 26, SendDeviceData)
QOR_COM_TRAP(IDirectInputDevice8A, 27, EnumEffectsInFile)
QOR_COM_TRAP(IDirectInputDevice8A, 28, WriteEffectToFile)
QOR_COM_TRAP(IDirectInputDevice8A, 29, BuildActionMap)
QOR_COM_TRAP(IDirectInputDevice8A, 30, SetActionMap)
QOR_COM_TRAP(IDirectInputDevice8A, 31, GetImageInfo)
QOR_COM_END(IDirectInputDevice8A)

// XAudio2 2.7
QOR_COM_INTERFACE(IXAudio2, IXAudio2_27, QOR_COM_OWN, "IXAudio2(2.7)", "", 16)
QOR_COM_INHERITS(IXAudio2, IUnknown, METHOD, METHOD, METHOD)
QOR_COM_METHOD(IXAudio2, 3, GetDeviceCount, 2)
QOR_COM_METHOD(IXAudio2, 4, GetDeviceDetails, 3)
QOR_COM_METHOD(IXAudio2, 5, Initialize, 3)
QOR_COM_METHOD(IXAudio2, 6, RegisterForCallbacks, 2)
QOR_COM_METHOD(IXAudio2, 7, UnregisterForCallbacks, 2)
QOR_COM_METHOD(IXAudio2, 8, CreateSourceVoice, 8)
QOR_COM_TRAP(IXAudio2, 9, CreateSubmixVoice)
QOR_COM_METHOD(IXAudio2, 10, CreateMasteringVoice, 7)
QOR_COM_METHOD(IXAudio2, 11, StartEngine, 1)
QOR_COM_METHOD(IXAudio2, 12, StopEngine, 1)
QOR_COM_METHOD(IXAudio2, 13, CommitChanges, 2)
QOR_COM_METHOD(IXAudio2, 14, GetPerformanceData, 2)
QOR_COM_METHOD(IXAudio2, 15, SetDebugConfiguration, 3)
QOR_COM_END(IXAudio2)

QOR_COM_INTERFACE(IXAudio2MasteringVoice, IXAudio2MasteringVoice_27, QOR_COM_OWN, "IXAudio2MasteringVoice(2.7)", "", 19)
QOR_COM_INHERITS(IXAudio2MasteringVoice, IXAudio2Voice,
                 METHOD, TRAP, TRAP, TRAP, TRAP, TRAP,    // 0 to 5
                 TRAP, TRAP, TRAP, TRAP, TRAP, TRAP,      // 6 to 11
                 METHOD, METHOD, TRAP, TRAP, TRAP, TRAP,  // 12 to 17
                 METHOD)                                  // 18
QOR_COM_END(IXAudio2MasteringVoice)

QOR_COM_INTERFACE(IXAudio2SourceVoice, IXAudio2SourceVoice_27, QOR_COM_OWN, "IXAudio2SourceVoice(2.7)", "", 29)
QOR_COM_INHERITS(IXAudio2SourceVoice, IXAudio2Voice,
                 METHOD, METHOD, TRAP, TRAP, TRAP, TRAP,         // 0 to 5
                 TRAP, TRAP, TRAP, TRAP, TRAP, TRAP,             // 6 to 11
                 METHOD, METHOD, METHOD, METHOD, METHOD, METHOD,  // 12 to 17
                 METHOD)                                         // 18
QOR_COM_METHOD(IXAudio2SourceVoice, 19, Start, 3)
QOR_COM_METHOD(IXAudio2SourceVoice, 20, Stop, 3)
QOR_COM_METHOD(IXAudio2SourceVoice, 21, SubmitSourceBuffer, 3)
QOR_COM_METHOD(IXAudio2SourceVoice, 22, FlushSourceBuffers, 1)
QOR_COM_METHOD(IXAudio2SourceVoice, 23, Discontinuity, 1)
QOR_COM_METHOD(IXAudio2SourceVoice, 24, ExitLoop, 2)
QOR_COM_METHOD(IXAudio2SourceVoice, 25, GetState, 2)
QOR_COM_METHOD(IXAudio2SourceVoice, 26, SetFrequencyRatio, 3)
QOR_COM_METHOD(IXAudio2SourceVoice, 27, GetFrequencyRatio, 2)
QOR_COM_METHOD(IXAudio2SourceVoice, 28, SetSourceSampleRate, 2)
QOR_COM_END(IXAudio2SourceVoice)

// DirectSound 8
QOR_COM_INTERFACE(IDirectSound8, IDirectSound8, QOR_COM_OWN, "IDirectSound8", "", 12)
QOR_COM_INHERITS(IDirectSound8, IUnknown, METHOD, METHOD, METHOD)
QOR_COM_METHOD(IDirectSound8, 3, CreateSoundBuffer, 4)
QOR_COM_METHOD(IDirectSound8, 4, GetCaps, 2)
QOR_COM_TRAP(IDirectSound8, 5, DuplicateSoundBuffer)
QOR_COM_METHOD(IDirectSound8, 6, SetCooperativeLevel, 3)
QOR_COM_METHOD(IDirectSound8, 7, Compact, 1)
QOR_COM_METHOD(IDirectSound8, 8, GetSpeakerConfig, 2)
QOR_COM_TRAP(IDirectSound8, 9, SetSpeakerConfig)
QOR_COM_METHOD(IDirectSound8, 10, Initialize, 2)
QOR_COM_METHOD(IDirectSound8, 11, VerifyCertification, 2)
QOR_COM_END(IDirectSound8)

QOR_COM_INTERFACE(IDirectSoundBuffer8, IDirectSoundBuffer8, QOR_COM_OWN, "IDirectSoundBuffer", "", 24)
QOR_COM_INHERITS(IDirectSoundBuffer8, IUnknown, METHOD, METHOD, METHOD)
QOR_COM_METHOD(IDirectSoundBuffer8, 3, GetCaps, 2)
QOR_COM_METHOD(IDirectSoundBuffer8, 4, GetCurrentPosition, 3)
QOR_COM_METHOD(IDirectSoundBuffer8, 5, GetFormat, 4)
QOR_COM_METHOD(IDirectSoundBuffer8, 6, GetVolume, 2)
QOR_COM_METHOD(IDirectSoundBuffer8, 7, GetPan, 2)
QOR_COM_METHOD(IDirectSoundBuffer8, 8, GetFrequency, 2)
QOR_COM_METHOD(IDirectSoundBuffer8, 9, GetStatus, 2)
QOR_COM_TRAP(IDirectSoundBuffer8, 10, Initialize)
QOR_COM_METHOD(IDirectSoundBuffer8, 11, Lock, 8)
QOR_COM_METHOD(IDirectSoundBuffer8, 12, Play, 4)
QOR_COM_METHOD(IDirectSoundBuffer8, 13, SetCurrentPosition, 2)
QOR_COM_METHOD(IDirectSoundBuffer8, 14, SetFormat, 2)
QOR_COM_METHOD(IDirectSoundBuffer8, 15, SetVolume, 2)
QOR_COM_METHOD(IDirectSoundBuffer8, 16, SetPan, 2)
QOR_COM_METHOD(IDirectSoundBuffer8, 17, SetFrequency, 2)
QOR_COM_METHOD(IDirectSoundBuffer8, 18, Stop, 1)
QOR_COM_METHOD(IDirectSoundBuffer8, 19, Unlock, 5)
QOR_COM_METHOD(IDirectSoundBuffer8, 20, Restore, 1)
QOR_COM_TRAP(IDirectSoundBuffer8, 21, SetFX)
QOR_COM_TRAP(IDirectSoundBuffer8, 22, AcquireResources)
QOR_COM_TRAP(IDirectSoundBuffer8, 23, GetObjectInPath)
QOR_COM_END(IDirectSoundBuffer8)

#undef QOR_COM_INTERFACE
#undef QOR_COM_METHOD
#undef QOR_COM_TRAP
#undef QOR_COM_END
#undef QOR_COM_SHARED_REPORTER
