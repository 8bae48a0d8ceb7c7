// The XInput bridge through its entry thunks, against the system's library and against the
// tests' own provider put in the system folder as xinput1_3.dll. The test runs with
// WINEDLLOVERRIDES=xinput1_3=n, which its children inherit: a provider of ours loads as itself
// and no file loads nothing. Each scenario is a child: the provider and script are per process.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "child_process.h"

namespace {

// Must agree with provider() in the child, which looks for the fixture's exports in the file at
// this path.
std::wstring system_provider_path() {
    wchar_t path[MAX_PATH];
    GetSystemDirectoryW(path, MAX_PATH);
    return std::wstring(path) + L"\\xinput1_3.dll";
}

// CREATE_ALWAYS truncates, so a shorter provider leaves no tail of the file it replaces. A partial
// write counts as failure, since a cut-off library would make the scenarios fail for the wrong
// reason.
bool write_file(const std::wstring& path, const std::string& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
    return ok && written == bytes.size();
}

// Puts a provider in the system folder for the scope and puts the system's file back after.
class SystemProvider {
public:
    // Keeps the system's file in memory before install or remove can touch it. Members are
    // initialised in declaration order, so path_ has to stay declared ahead of original_, which
    // reads from it.
    SystemProvider() : path_(system_provider_path()), original_(read_file_bytes(path_)) {}
    // Runs on an early return from a failed ASSERT too, so the original comes back whichever
    // scenario stopped the test.
    ~SystemProvider() {
        if (!original_.empty()) write_file(path_, original_);
    }
    bool remove() { return DeleteFileW(path_.c_str()) != 0; }
    // Reads the fixture first: if it is missing or empty, the file in the system folder stays
    // untouched.
    bool install(const wchar_t* fixture) {
        const std::string bytes = read_file_bytes(test_bin_dir() + fixture);
        return !bytes.empty() && write_file(path_, bytes);
    }

private:
    std::wstring path_;
    std::string original_;
};

ChildResult child(const std::wstring& args,
                  std::vector<std::pair<std::wstring, std::wstring>> env = {}) {
    ChildOptions options;
    options.timeout_ms = 30000;
    options.environment = std::move(env);
    return run_child(quoted(test_bin_dir() + L"xinput_child.exe") + L" " + args, options);
}

TEST(XInputBridge, ProviderScenarios) {
    SystemProvider provider;
    ASSERT_TRUE(provider.install(L"pad_provider.dll"));
    {
        SCOPED_TRACE("pass-through");
        const ChildResult r = child(L"pass");
        EXPECT_EQ(r.exit_code, 0u);
        EXPECT_EQ(r.output,
                  "set rc=0 user=1 ptr=1 vib=12345678\n"
                  "caps rc=0 user=3 flags=1 ptr=1 byte=5a\n"
                  "get rc=1167 user=2 pad=0\n"
                  "null rc=0 ptr=0 pad=0 calls=4 pops=1\n");
    }
    {
        SCOPED_TRACE("idle thresholds");
        struct Case {
            const wchar_t* pad;  // buttons, triggers, LX, LY, RX, RY
            int active;
        };
        const Case cases[] = {
            {L"0,0,0,0,0,0,0", 0},      {L"0,0,0,7849,0,0,0", 0},     {L"0,0,0,7850,0,0,0", 1},
            {L"0,0,0,-7849,0,0,0", 0},  {L"0,0,0,-7850,0,0,0", 1},    {L"0,0,0,0,7849,0,0", 0},
            {L"0,0,0,0,-7850,0,0", 1},  {L"0,30,30,0,0,0,0", 0},      {L"0,31,0,0,0,0,0", 1},
            {L"0,0,31,0,0,0,0", 1},     {L"0,0,0,0,0,8689,-8689", 0}, {L"0,0,0,0,0,8690,0", 1},
            {L"0,0,0,0,0,0,-8690", 1},  {L"1,0,0,0,0,0,0", 1},        {L"0x8000,0,0,0,0,0,0", 1},
            {L"0,0,0,-32768,0,0,0", 1},
        };
        std::wstring args = L"states";
        std::string want;
        for (const Case& c : cases) {
            args += L" ";
            args += c.pad;
            const std::wstring pad(c.pad);
            want += std::string(pad.begin(), pad.end()) +
                    " rc=0 same=1 pad=" + std::to_string(c.active) + "\n";
        }
        const ChildResult r = child(args);
        EXPECT_EQ(r.exit_code, 0u);
        EXPECT_EQ(r.output, want);
    }
    {
        SCOPED_TRACE("the real sandbox mode plays the script on user 0");
        const std::wstring exe = test_bin_dir() + L"xinput_child.exe";
        const ChildResult r = child(
            L"sandbox 1 100 100 114 115 160 161 200 201 202",
            {{L"QOR_SRW_SANDBOX_GPU_MODE", L"1"},
             {L"QOR_SRW_SANDBOX_D3D9_DLL", exe},
             {L"QOR_SRW_SANDBOX_AUTO_INPUT", L"100:START,160:A:30,200:LX-:5,201:LY+,202:RX+"}});
        EXPECT_EQ(r.exit_code, 0u);
        const char* line =
            "{\"diagnostic_only\":true,\"sandbox_gpu_mode\":true,\"event\":\"sandbox-auto-input\",";
        EXPECT_EQ(
            r.output,
            std::string("child: frame=1 rc=0 packet=1 buttons=0000 lx=0 ly=0 rx=0\n") + line +
                "\"frame\":100,\"buttons\":\"0x0010\",\"lt\":0,\"rt\":0,\"lx\":0,\"ly\":0}\n"
                "child: frame=100 rc=0 packet=2 buttons=0010 lx=0 ly=0 rx=0\n"
                "child: frame=100 rc=0 packet=2 buttons=0010 lx=0 ly=0 rx=0\n"
                "child: frame=114 rc=0 packet=2 buttons=0010 lx=0 ly=0 rx=0\n" +
                line +
                "\"frame\":115,\"buttons\":\"0x0000\",\"lt\":0,\"rt\":0,\"lx\":0,\"ly\":0}\n"
                "child: frame=115 rc=0 packet=3 buttons=0000 lx=0 ly=0 rx=0\n" +
                line +
                "\"frame\":160,\"buttons\":\"0x1000\",\"lt\":0,\"rt\":0,\"lx\":0,\"ly\":0}\n"
                "child: frame=160 rc=0 packet=4 buttons=1000 lx=0 ly=0 rx=0\n"
                "child: frame=161 rc=0 packet=4 buttons=1000 lx=0 ly=0 rx=0\n" +
                line +
                "\"frame\":200,\"buttons\":\"0x0000\",\"lt\":0,\"rt\":0,\"lx\":-30000,\"ly\":0}\n"
                "child: frame=200 rc=0 packet=5 buttons=0000 lx=-30000 ly=0 rx=0\n" +
                line +
                "\"frame\":201,\"buttons\":\"0x0000\",\"lt\":0,\"rt\":0,\"lx\":-30000,\"ly\":30000}"
                "\n"
                "child: frame=201 rc=0 packet=6 buttons=0000 lx=-30000 ly=30000 rx=0\n"
                "child: frame=202 rc=0 packet=6 buttons=0000 lx=-30000 ly=30000 rx=30000\n"
                "child: provider-calls=0 caps=0/fff3/c0ff set=0\n");
    }
    {
        SCOPED_TRACE("outside the sandbox mode the script is ignored");
        const ChildResult r = child(L"pass", {{L"QOR_SRW_SANDBOX_AUTO_INPUT", L"0:A:1000"}});
        EXPECT_EQ(r.exit_code, 0u);
        EXPECT_EQ(r.output.substr(0, 16), "set rc=0 user=1 ");
    }
    {
        SCOPED_TRACE("no provider");
        ASSERT_TRUE(provider.remove());
        const ChildResult r = child(L"fatal");
        EXPECT_EQ(r.exit_code, 200u);
        EXPECT_EQ(r.output, "trap:XInput(provider)\n");
    }
    ASSERT_TRUE(provider.install(L"pad_provider_swapped.dll"));
    {
        SCOPED_TRACE("a provider whose name and ordinal exports differ");
        const ChildResult r = child(L"fatal");
        EXPECT_EQ(r.exit_code, 200u);
        EXPECT_EQ(r.output, "trap:XInput(export-ordinal)\n");
    }
}

}  // namespace
