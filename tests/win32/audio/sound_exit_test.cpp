// Audio uses that cannot be translated end the process through the fatal trap with their text.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "child_process.h"

namespace {

// `scenario` has to match a name that sound_child.cpp compares against; `text` is what the trap
// callback receives, without the "trap:" prefix and the newline.
struct FatalCase {
    const wchar_t* scenario;
    const char* text;
};

// Runs one scenario in a child process. The output is compared whole, so anything else the child
// prints fails the case too. A child that does not start ends only this helper, and the caller's
// loop goes on to the next case.
void expect_fatal(const FatalCase& c) {
    const ChildResult r =
        run_child(quoted(test_bin_dir() + L"sound_child.exe") + L" " + c.scenario);
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 200u) << std::hex << r.exit_code << " " << r.output;
    EXPECT_EQ(r.output, std::string("trap:") + c.text + "\n");
}

// Every case needs a process of its own because the trap ends the one it happens in.
TEST(AudioExits, DirectSoundUsesThatCannotBeTranslated) {
    for (const FatalCase& c : {
             FatalCase{L"dsound-descriptor-20",
                       "IDirectSound8::CreateSoundBuffer(descriptor-size)"},
             FatalCase{L"dsound-aggregation", "IDirectSound8::CreateSoundBuffer(aggregation)"},
             FatalCase{L"dsound-create-failed-output",
                       "IDirectSound8::CreateSoundBuffer(failed-output)"},
             FatalCase{L"dsound-release-locked", "IDirectSoundBuffer::Release(locked)"},
             FatalCase{L"dsound-lock-failed-output", "IDirectSoundBuffer::Lock(failed-output)"},
             FatalCase{L"dsound-query-layout",
                       "IDirectSoundBuffer::QueryInterface(interface-layout)"},
             FatalCase{L"dsound-duplicate", "IDirectSound8::DuplicateSoundBuffer"},
         }) {
        SCOPED_TRACE(std::string(c.text));
        expect_fatal(c);
    }
}

TEST(AudioExits, ClassesAndNotificationsThatCannotBeTranslated) {
    for (const FatalCase& c : {
             FatalCase{L"cocreate-unlisted", "CoCreateInstance(interface-layout)"},
             FatalCase{L"cocreate-aggregation", "CoCreateInstance(aggregation)"},
             FatalCase{L"mmdevice-short-pop", "IMMNotificationClient(source-ABI)"},
             FatalCase{L"mmdevice-long-id", "IMMNotificationClient(device-id-size)"},
             FatalCase{L"mmdevice-null-entry", "IMMNotificationClient(null-code-entry)"},
         }) {
        // The helper's failures all report the same lines, so the trace names the case they belong
        // to.
        SCOPED_TRACE(std::string(c.text));
        expect_fatal(c);
    }
}

}  // namespace
