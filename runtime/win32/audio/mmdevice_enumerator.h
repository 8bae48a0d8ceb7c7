#pragma once
// The MMDevice enumerator for the guest: reference counting and the registration of
// endpoint-notification clients, whose notifications reach the guest's client object through a
// native proxy on fresh guest stacks.

#include <windows.h>
#include <mmdeviceapi.h>

#include <cstdint>

struct QorSRWProxyRegistry;
QorSRWProxyRegistry* qor_srw_com_IMMDeviceEnumerator_registry() noexcept;

// The guest enumerator for a native one, or 0; it takes over the caller's native reference.
uint32_t qor_srw_com_IMMDeviceEnumerator_wrap(IMMDeviceEnumerator* native) noexcept;

HRESULT qor_srw_mmdevice_register_notification(uint32_t guest_enumerator,
                                               IMMDeviceEnumerator* native,
                                               uint32_t guest_client) noexcept;
HRESULT qor_srw_mmdevice_unregister_notification(uint32_t guest_enumerator,
                                                 IMMDeviceEnumerator* native,
                                                 uint32_t guest_client) noexcept;
// Unregisters every client registered through the guest enumerator, as often as each was.
void qor_srw_mmdevice_cleanup_notifications(uint32_t guest_enumerator,
                                            IMMDeviceEnumerator* native) noexcept;

// Runs guest notification method `slot` (3 to 7) of the client behind `proxy`.
HRESULT qor_srw_mmdevice_dispatch(IMMNotificationClient* proxy, uint32_t slot,
                                  const wchar_t* device_id, uint32_t first, uint32_t second,
                                  const PROPERTYKEY* key) noexcept;

// How many native registrations the map holds for the pair; 0 when it has no entry.
uint32_t qor_srw_mmdevice_registration_count(uint32_t guest_enumerator,
                                             uint32_t guest_client) noexcept;
