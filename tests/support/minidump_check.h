#pragma once
// Reads back what a minidump says about its exception.

#include <cstdint>
#include <string>

struct MinidumpException {
    bool valid = false;  // MDMP signature and a readable stream directory
    bool has_exception = false;
    uint32_t thread_id = 0;
    uint32_t code = 0;
};

MinidumpException read_minidump_exception(const std::string& bytes);
