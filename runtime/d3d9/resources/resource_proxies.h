#pragma once
// The Direct3D 9 resource interfaces the guest holds as proxies. Each has one proxy registry
// (built on first use), the proxy -> native look-up (nullptr when the registry does not hold
// it) and the wrap of a native reference, which passes to the proxy (0 on failure); all are
// generated from the interface list's QOR_COM_PLAIN_PROXIES.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

#include "core/com_vtables.h"
#include "core/proxy_registry.h"

#define QOR_RES_DECLARE_PROXY(T)                                \
    QorSRWProxyRegistry* qor_srw_com_##T##_registry() noexcept; \
    T* qor_srw_com_##T##_native(uint32_t proxy) noexcept;       \
    uint32_t qor_srw_com_##T##_wrap(T* object) noexcept;
QOR_COM_PLAIN_PROXIES(QOR_RES_DECLARE_PROXY)
#undef QOR_RES_DECLARE_PROXY
