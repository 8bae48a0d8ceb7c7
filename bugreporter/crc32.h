#pragma once
// The CRC-32 of the ZIP format: reflected IEEE 802.3 polynomial, start value all ones, final
// complement.

#include <cstddef>
#include <cstdint>

namespace qor::bugreport {

// Continues `crc` (0 for no bytes yet, else the result of the previous call) over more bytes.
uint32_t crc32_update(uint32_t crc, const void* data, size_t size);

}  // namespace qor::bugreport
