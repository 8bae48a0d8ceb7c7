// XAudio2 uses the bridge cannot translate end the process with 200 and say why in telemetry.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "child_process.h"
#include "temp_dir.h"

namespace {

// Runs audio_child.exe once for each table row, with the row's mode as its argument, and judges it
// from outside, because the behaviour under test ends the process that shows it. A row pairs the
// mode with the symbol expected in the event file and, where set, with output that must be
// missing. The loop gives the child its own directory, waits for it to end, then checks the exit
// code, the output and last the event file left below that directory.
struct FatalCase {
    const wchar_t* mode;
    const char* symbol;
    const char* absent;  // output that must not appear (what would come after the refusal), or null
};

TEST(XAudio2Exits, UntranslatableUsesEndTheProcessWithTheirText) {
    const FatalCase cases[] = {
        {L"destroy-in-buffer-end", "IXAudio2SourceVoice(2.7)::DestroyVoice(in-callback)", nullptr},
        {L"register-in-engine-callback", "IXAudio2(2.7)::registration-from-Source-callback",
         nullptr},
        {L"short-pop", "IXAudio2VoiceCallback(source-ABI)", nullptr},
        {L"clobbered-ebx", "IXAudio2VoiceCallback(source-ABI)", nullptr},
        {L"context-range", "IXAudio2VoiceCallback(context-range)", nullptr},
        {L"null-voice-entry", "IXAudio2VoiceCallback(null-code-entry)", "create source"},
        {L"null-engine-entry", "IXAudio2EngineCallback(null-code-entry)", nullptr},
        {L"sends-65", "IXAudio2(2.7)::CreateSourceVoice(invalid-send-voice)", "create source"},
        {L"send-to-unknown", "IXAudio2(2.7)::CreateSourceVoice(invalid-send-voice)",
         "create source"},
        {L"effect-chain", "IXAudio2(2.7)::CreateSourceVoice(effect-chain)", nullptr},
        {L"wma-buffer", "IXAudio2SourceVoice(2.7)::SubmitSourceBuffer(pBufferWMA)", nullptr},
        {L"destroy-twice", "IXAudio2SourceVoice(2.7)::DestroyVoice(invalid-object)", nullptr},
        {L"voice-after-engine", "IXAudio2SourceVoice(2.7)::invalid-object", nullptr},
        {L"state-context-range", "IXAudio2SourceVoice(2.7)::GetState(context-range)", nullptr},
        {L"foreign-engine", "IXAudio2(2.7)::invalid-object", nullptr},
        {L"foreign-interface", "IXAudio2(2.7)::QueryInterface(interface-layout)", nullptr},
        {L"effect-slot", "IXAudio2SourceVoice(2.7)::SetEffectChain", nullptr},
    };
    for (const FatalCase& c : cases) {
        const std::string what(c.mode, c.mode + wcslen(c.mode));
        // Made anew for each row: the event file is read from below this directory, and one shared
        // by several rows could let an earlier child's event satisfy a later check.
        TempDir dir(L"xaudio2");
        ASSERT_TRUE(dir.copy_in(L"audio_child.exe"));
        ChildOptions options;
        options.working_directory = dir.path();
        options.timeout_ms = 60000;
        const ChildResult result =
            run_child(quoted(dir.path() + L"audio_child.exe") + L" " + c.mode, options);
        ASSERT_TRUE(result.started) << what;
        EXPECT_FALSE(result.timed_out) << what;
        EXPECT_EQ(result.exit_code, 200u) << what << ": 0x" << std::hex << result.exit_code << "\n"
                                          << result.output;
        // This word is barred for every mode; the absent text adds a second one just for rows that
        // name it, such as "create source" for sends-65.
        EXPECT_EQ(result.output.find("reached"), std::string::npos) << what;
        if (c.absent != nullptr) {
            EXPECT_EQ(result.output.find(c.absent), std::string::npos) << what;
        }
        const std::string events = dir.read(L"runtime-data\\crash-reports\\latest_events.jsonl");
        EXPECT_NE(events.find("\"event\":\"unimplemented-runtime-method\""), std::string::npos)
            << what;
        // The closing quote is part of the search, so a longer symbol that merely starts with the
        // expected one does not match.
        EXPECT_NE(events.find(std::string("\"symbol\":\"") + c.symbol + "\""), std::string::npos)
            << what << ":\n"
            << events;
    }
}

}  // namespace
