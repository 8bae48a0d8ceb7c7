#pragma once
// The bodies behind the entry thunks, declared from export_list.h: qor_srw_body_<api> takes the
// API's guest stack words as that many uint32_t parameters (pointers zero-extended by the body)
// and returns what the thunk hands back in eax. Every body file includes this header, so a body
// defined with another number of parameters conflicts with its declaration and does not
// compile. Bodies are noexcept: nothing may unwind through a thunk.

#include <cstdint>

#define QOR_BODY_PARAMS_0
#define QOR_BODY_PARAMS_1 uint32_t
#define QOR_BODY_PARAMS_2 QOR_BODY_PARAMS_1, uint32_t
#define QOR_BODY_PARAMS_3 QOR_BODY_PARAMS_2, uint32_t
#define QOR_BODY_PARAMS_4 QOR_BODY_PARAMS_3, uint32_t
#define QOR_BODY_PARAMS_5 QOR_BODY_PARAMS_4, uint32_t
#define QOR_BODY_PARAMS_6 QOR_BODY_PARAMS_5, uint32_t
#define QOR_BODY_PARAMS_7 QOR_BODY_PARAMS_6, uint32_t
#define QOR_BODY_PARAMS_8 QOR_BODY_PARAMS_7, uint32_t
#define QOR_BODY_PARAMS_9 QOR_BODY_PARAMS_8, uint32_t
#define QOR_BODY_PARAMS_10 QOR_BODY_PARAMS_9, uint32_t
#define QOR_BODY_PARAMS_11 QOR_BODY_PARAMS_10, uint32_t
#define QOR_BODY_PARAMS_12 QOR_BODY_PARAMS_11, uint32_t
#define QOR_BODY_PARAMS_13 QOR_BODY_PARAMS_12, uint32_t
#define QOR_BODY_PARAMS_14 QOR_BODY_PARAMS_13, uint32_t
#define QOR_BODY_PARAMS_15 QOR_BODY_PARAMS_14, uint32_t

// export_list.h undefines <windows.h>'s intrinsic names for these; an includer keeps its own.
#pragma push_macro("InterlockedIncrement")
#pragma push_macro("InterlockedDecrement")
#pragma push_macro("InterlockedCompareExchange")
#pragma push_macro("InterlockedExchange")
#pragma push_macro("InterlockedExchangeAdd")

extern "C" {
#define QOR_EXPORT_WIN(api, args, table, floor) \
    uint32_t qor_srw_body_##api(QOR_BODY_PARAMS_##args) noexcept;
#define QOR_EXPORT_TABLE_ONLY(api, args, floor) \
    uint32_t qor_srw_body_##api(QOR_BODY_PARAMS_##args) noexcept;
#include "core/export_list.h"
}

#pragma pop_macro("InterlockedExchangeAdd")
#pragma pop_macro("InterlockedExchange")
#pragma pop_macro("InterlockedCompareExchange")
#pragma pop_macro("InterlockedDecrement")
#pragma pop_macro("InterlockedIncrement")
