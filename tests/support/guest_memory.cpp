#include "guest_memory.h"

#include <windows.h>

#include "core/guest_abi.h"
#include "core/low_memory.h"

LowBlock::LowBlock(uint64_t size)
    : block_(qor_srw_lowmem_alloc(size, PAGE_READWRITE, false, 0)), size_(size) {}

LowBlock::~LowBlock() {
    if (block_ != nullptr) qor_srw_lowmem_free(block_);
}

GuestEnvironment::GuestEnvironment() {
    // Members are built before this body runs, so stack_ already exists; without it teb_ stays
    // uncreated.
    if (stack_.ok()) qor_srw_teb_create(&teb_, stack_.address(), stack_.top(), nullptr, 0, 0);
}

GuestEnvironment::~GuestEnvironment() { qor_srw_lowmem_free_if_set(&teb_); }

uint32_t GuestEnvironment::frame() const {
    return qor_srw_callback_frame_for_block(stack_.address());
}
