#pragma once
// The message of the standard exception a call throws, for tests of fixed error texts.

#include <exception>
#include <string>

template <typename F>
std::string thrown_text(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}
