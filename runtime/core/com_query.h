#pragma once
// What a bridge answers for an interface it does not translate.

#include <windows.h>
#include <unknwn.h>

#include <cstdint>

// The native object's failure is the guest's answer (its cell, when it gave one, set to 0); an
// object that has the interface ends the process with `fatal_text`, as the guest cannot be
// handed it.
uint32_t qor_srw_com_query_untranslated(IUnknown* native, const IID& iid, uint32_t guest_cell,
                                        const char* fatal_text) noexcept;
