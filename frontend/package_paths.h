#pragma once
// Where the package keeps what a build needs, relative to the folder the front end runs from.
// The preflight checks the same files the pipeline then uses.

#include <string_view>

namespace qor::frontend::package {

inline constexpr std::wstring_view kBin = L"bin";
inline constexpr std::wstring_view kLib = L"lib";
inline constexpr std::wstring_view kProfile = L"profile";
inline constexpr std::wstring_view kProfileJson = L"profile\\profile.json";
inline constexpr std::wstring_view kTranslator = L"bin\\srw\\srw-x64.exe";
inline constexpr std::wstring_view kTranslatorSupport = L"bin\\srw\\x64-support";
inline constexpr std::wstring_view kNasm = L"bin\\nasm\\nasm.exe";
inline constexpr std::wstring_view kLinker = L"bin\\lld\\lld-link.exe";
inline constexpr std::wstring_view kRuntimeDll = L"lib\\qor_x64_runtime.dll";
inline constexpr std::wstring_view kRuntimeLib = L"lib\\qor_x64_runtime.lib";
inline constexpr std::wstring_view kHostStub = L"lib\\host_stub.obj";
inline constexpr std::wstring_view kResources = L"lib\\qor_x64.res";
inline constexpr std::wstring_view kMissingNames = L"src\\host\\missing_names.h";

}  // namespace qor::frontend::package
