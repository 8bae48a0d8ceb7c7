#include "d3d9/resources/resource_proxies.h"

#include "core/com_vtables.h"
#include "d3d9/resources/resource_common.h"

#define QOR_RES_DEFINE_PROXY(T)                                                \
    QorSRWProxyRegistry* qor_srw_com_##T##_registry() noexcept {               \
        static QorSRWProxyRegistry* registry = qor_srw_res_new_registry();     \
        return registry;                                                       \
    }                                                                          \
    T* qor_srw_com_##T##_native(uint32_t proxy) noexcept {                     \
        QorSRWProxyRegistry* registry = qor_srw_com_##T##_registry();          \
        if (registry == nullptr) return nullptr;                               \
        return static_cast<T*>(qor_srw_proxy_native(registry, proxy));         \
    }                                                                          \
    uint32_t qor_srw_com_##T##_wrap(T* object) noexcept {                      \
        QorSRWProxyRegistry* registry = qor_srw_com_##T##_registry();          \
        if (registry == nullptr || object == nullptr) return 0;                \
        return qor_srw_proxy_wrap(registry, object, qor_srw_com_vtable_##T()); \
    }
QOR_COM_PLAIN_PROXIES(QOR_RES_DEFINE_PROXY)
