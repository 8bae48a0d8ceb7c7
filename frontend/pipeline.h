#pragma once
// The six-step build: translation, compaction, assembly, binding, link and deployment.

#include <exception>
#include <functional>
#include <string>

namespace qor::frontend {

// The build worker's argument: allocated by the caller, owned and freed by the worker.
struct BuildRequest {
    std::wstring game_dir;
    std::wstring output_dir;
    std::wstring fps_limit;  // "60", "0" or "120"
};

// True only when every step succeeded; on false exactly one "[ERROR] " line has been logged.
// `ready_object` (headless mode only) replaces steps 1-3 with a prepared COFF object.
bool run_build_pipeline(const std::wstring& game_dir, const std::wstring& output_dir,
                        const std::wstring& fps_limit, const std::wstring& ready_object);

// Worker thread body: builds, posts WM_APP_BUILD_FINISHED (1 or 0), frees the request.
unsigned build_worker_main(BuildRequest* request);

// True when `path` is no regular file or can be opened for unshared writing; otherwise logs
// that it is running or locked.
bool check_file_not_locked(const std::wstring& path, const std::wstring& display_name);

// Runs a build body; an exception out of it becomes one "[ERROR] " line and a failed build.
bool run_guarded_build(const std::function<bool()>& body);

}  // namespace qor::frontend
