#pragma once
// The MinGW COM headers in their C layout (CINTERFACE: each interface as a struct of function
// pointers, <Interface>Vtbl), and which declared interfaces they describe. Their XAudio2 is a
// later version than the runtime's 2.7, so those three are left out.

#define CINTERFACE
#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>

#include <d3d9.h>
#include <d3dx9shader.h>
#include <dinput.h>
#include <dsound.h>
#include <mmdeviceapi.h>
#include <objidl.h>
#include <ocidl.h>

#define QOR_IN_HEADERS_IDirect3D9 1
#define QOR_IN_HEADERS_IDirect3DDevice9 1
#define QOR_IN_HEADERS_IDirect3DTexture9 1
#define QOR_IN_HEADERS_IDirect3DCubeTexture9 1
#define QOR_IN_HEADERS_IDirect3DSurface9 1
#define QOR_IN_HEADERS_IDirect3DVertexBuffer9 1
#define QOR_IN_HEADERS_IDirect3DIndexBuffer9 1
#define QOR_IN_HEADERS_IDirect3DVertexDeclaration9 1
#define QOR_IN_HEADERS_IDirect3DPixelShader9 1
#define QOR_IN_HEADERS_IDirect3DVertexShader9 1
#define QOR_IN_HEADERS_IDirect3DQuery9 1
#define QOR_IN_HEADERS_ID3DXConstantTable 1
#define QOR_IN_HEADERS_IStream 1
#define QOR_IN_HEADERS_IPicture 1
#define QOR_IN_HEADERS_IMMDeviceEnumerator 1
#define QOR_IN_HEADERS_IDirectInput8A 1
#define QOR_IN_HEADERS_IDirectInputDevice8A 1
#define QOR_IN_HEADERS_IXAudio2 0
#define QOR_IN_HEADERS_IXAudio2MasteringVoice 0
#define QOR_IN_HEADERS_IXAudio2SourceVoice 0
#define QOR_IN_HEADERS_IDirectSound8 1
#define QOR_IN_HEADERS_IDirectSoundBuffer8 1

// The handled slots the headers describe: 289 handled slots less the XAudio2 ones (15, 4, 19).
constexpr int kQorHandledSlotsInHeaders = 251;

#define QOR_HDR_CAT(a, b) QOR_HDR_CAT_(a, b)
#define QOR_HDR_CAT_(a, b) a##b
#define QOR_HDR_WHEN_0(...)
#define QOR_HDR_WHEN_1(...) __VA_ARGS__
// QOR_IF_IN_HEADERS(iface)(text): the text only for an interface the headers describe.
#define QOR_IF_IN_HEADERS(iface) QOR_HDR_CAT(QOR_HDR_WHEN_, QOR_IN_HEADERS_##iface)
