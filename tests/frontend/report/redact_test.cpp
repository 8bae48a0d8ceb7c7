// Local-path redaction on real-looking lines: what must go, what must stay, and lines of 1 MiB.

#include <gtest/gtest.h>

#include <string>

#include "report_text.h"

using qor::report::redact_local_paths;

namespace {

struct Case {
    const char* line;
    const char* expected;
};

// Every row of a table fails at the same source line, so the message carries the input to tell
// rows apart. EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(redact_local_paths(c.line), c.expected) << "line: " << c.line;
    }
}

// Two rules are pinned here: where a path begins and where it ends. A space does not end it,
// because "C:\Program Files (x86)" would then leave its second half in the report. The price is
// that harmless text after an unquoted path goes too: "open d:/Users/bob/save.dat failed" loses "
// failed". Quotes, angle brackets, a bar and a carriage return do end it and are themselves kept.
TEST(ReportRedaction, RawLinesLoseEveryLocalPath) {
    // Text glued to the front of a path survives: "/OUT:" and "-I" stay although no space
    // separates them from the path. The accented name is split into three literals because hex
    // escapes are not processed inside a raw string.
    expect_cases({
        // Drive letters, either separator, up to the first terminator.
        {R"x(C:\Users\bob\Game\x.exe" tail)x", R"x([local path]" tail)x"},
        {R"x(open d:/Users/bob/save.dat failed)x", "open [local path]"},
        {R"x("C:\Program Files (x86)\Steam\steamapps\common\VORANTH KELDRIX.exe" -w)x",
         R"x("[local path]" -w)x"},
        {R"x(<C:\Users\bob\a.txt> and |E:\x| end)x", "<[local path]> and |[local path]| end"},
        {"C:\\Users\\bob\\log.txt\rtrailer", "[local path]\rtrailer"},
        {R"x(copy C:\Users\Jos)x"
         "\xC3\xA9"
         R"x(\x.txt)x",
         "copy [local path]"},
        {R"x(/OUT:C:\Users\bob\out\qor_x64.exe)x", "/OUT:[local path]"},
        {R"x(-IC:\Users\bob\inc)x", "-I[local path]"},
        // UNC, device and long-path forms.
        {R"x(open \\BOB-PC\share\bob\file.txt failed)x", "open [local path]"},
        {R"x(\\?\C:\Users\bob\x)x", "[local path]"},
        {R"x(\\.\PhysicalDrive0)x", "[local path]"},
        {R"x(\\?\UNC\BOB-PC\share)x", "[local path]"},
        {R"x(-I\\BOB-PC\share\inc)x", "-I[local path]"},
        // Rooted paths without a drive letter.
        {R"x(at \Users\bob\AppData\Local\x)x", "at [local path]"},
        {R"x(\Device\HarddiskVolume3\Users\bob\game)x", "[local path]"},
        {R"x(\Documents and Settings\bob\x)x", "[local path]"},
        {R"x(-o\Users\bob\out.obj)x", "-o[local path]"},
        {R"x(cache in \ProgramData\QOR\tex)x", "cache in [local path]"},
        {R"x(\??\C:\Users\bob)x", "[local path]"},
        {R"x(file:///C:/Users/bob/x.html)x", "file:///[local path]"},
        // Unix home roots, as Wine's own paths show them.
        {"open /home/bob/.wine/drive_c/users/bob/AppData/x.log failed", "open [local path]"},
        {R"x(exe="/Users/bob/Games/qor_x64.exe" ok)x", R"x(exe="[local path]" ok)x"},
        {"/root/.wine/drive_c/x", "[local path]"},
        {"HOME=/home/bob LANG=C", "HOME=[local path]"},
        {"see file:///home/bob/report.html", "see file://[local path]"},
        {"see FILE:///Users/bob/a|b", "see FILE://[local path]|b"},
        // The same roots glued to an option, after a file URL's host, or as a run of slashes.
        {"gcc -I/home/bob/include -L/Users/bob/lib", "gcc -I[local path]"},
        {"--prefix/root/x and (-I/home/bob)", "--prefix[local path]"},
        {"see file://localhost/home/bob/report.html", "see file://localhost[local path]"},
        {"see file:////home/bob/x", "see file://[local path]"},
        {"at //home/bob/x", "at [local path]"},
        {"at ///Users/bob/x", "at [local path]"},
        // Other roots below which a folder bears the user's name.
        {"library /media/bob/Games/SteamLibrary", "library [local path]"},
        {"library /run/media/bob/Games/SteamLibrary", "library [local path]"},
        {"home /var/home/bob/.local/share/Steam", "home [local path]"},
        {"wsl /mnt/c/Users/bob/Desktop and /mnt/D/users/bob", "wsl [local path]"},
        {"-I/media/bob/inc", "-I[local path]"},
        {"file://localhost/run/media/bob/x", "file://localhost[local path]"},
    });
}

TEST(ReportRedaction, RawLinesKeepUrlsRelativePathsAndProse) {
    // An option prefix must itself begin a word: "-I/home/bob" is redacted in the table above, but
    // "x-I/home/bob" and "a/-I/home/bob" are kept here.
    expect_cases({
        {"see https://github.com/org/repo/issues/12 for details",
         "see https://github.com/org/repo/issues/12 for details"},
        {"http://example.com:8080/a/b and ftp://host/x",
         "http://example.com:8080/a/b and ftp://host/x"},
        {R"x(GameData\textures\ui\menu.dds)x", R"x(GameData\textures\ui\menu.dds)x"},
        {R"x(.\GameData\shader.dat and ..\runtime-data\crash-reports)x",
         R"x(.\GameData\shader.dat and ..\runtime-data\crash-reports)x"},
        {"/usr/share/fonts/x.ttf and /opt/home/bob stay",
         "/usr/share/fonts/x.ttf and /opt/home/bob stay"},
        {"game/home/bob and ./home/bob and ~/home/x stay",
         "game/home/bob and ./home/bob and ~/home/x stay"},
        {"https://example.com/home/bob and https://home/users/x",
         "https://example.com/home/bob and https://home/users/x"},
        {"/homeland/x and /rooted/y and /home alone", "/homeland/x and /rooted/y and /home alone"},
        {"-L/usr/lib -I/opt/include x-I/home/bob a/-I/home/bob",
         "-L/usr/lib -I/opt/include x-I/home/bob a/-I/home/bob"},
        {"https://example.com//home/bob and ftp://host/media/x and file://host/x",
         "https://example.com//home/bob and ftp://host/media/x and file://host/x"},
        {"a//home/bob and game//media/x", "a//home/bob and game//media/x"},
        {"/run/user/1000/x /var/lib/x /mediax/b /run/mediax /mnt/c/Program Files/Steam "
         "/mnt/cd/Users/x",
         "/run/user/1000/x /var/lib/x /mediax/b /run/mediax /mnt/c/Program Files/Steam "
         "/mnt/cd/Users/x"},
        {"game/media/bob and textures/run/media/x stay",
         "game/media/bob and textures/run/media/x stay"},
        {"ratio 16:9 at 12:30:45, error C2065: 'x' undeclared",
         "ratio 16:9 at 12:30:45, error C2065: 'x' undeclared"},
        {R"x(press \ to continue; use \n for a new line)x",
         R"x(press \ to continue; use \n for a new line)x"},
        {R"x(HKLM\Software\Microsoft\Windows NT\CurrentVersion)x",
         R"x(HKLM\Software\Microsoft\Windows NT\CurrentVersion)x"},
        {R"x(trailing \\ )x", R"x(trailing \\ )x"},
        {"", ""},
    });
}

// In these lines a backslash separator is written doubled and a slash may be written "\/", so both
// spellings must be recognised. The replacement has to stop before the quote that closes the
// string, or the following fields would be swallowed and the line would no longer parse.
TEST(ReportRedaction, JsonLinesLoseEscapedPathsAndStayValid) {
    // Escapes are read as units. In "\nC:\\Users" the n belongs to the line feed, so the path
    // starts at the C. In "\\x86\\Users\\bob" the first part has the form of an engine byte escape
    // and stays, and the redaction starts at the rooted "\\Users".
    expect_cases({
        {R"x({"ts":"2024-01-01T12:00:00.000Z","pid":42,"tid":7,"category":"lifecycle","event":"session-start","code":"0x00000000","detail":{"exe":"C:\\Users\\bob\\Games\\qor_x64.exe","screen_w":1920,"screen_h":1080}})x",
         R"x({"ts":"2024-01-01T12:00:00.000Z","pid":42,"tid":7,"category":"lifecycle","event":"session-start","code":"0x00000000","detail":{"exe":"[local path]","screen_w":1920,"screen_h":1080}})x"},
        {R"x({"detail":{"exe":"C:\\Users\\Jos\u00c3\u00a9\\qor_x64.exe"}})x",
         R"x({"detail":{"exe":"[local path]"}})x"},
        {R"x({"detail":{"path":"\\\\BOB-PC\\share\\bob\\x"}})x",
         R"x({"detail":{"path":"[local path]"}})x"},
        {R"x({"detail":{"path":"\\Users\\bob\\x","f":"GameData\\textures\\a.dds"}})x",
         R"x({"detail":{"path":"[local path]","f":"GameData\\textures\\a.dds"}})x"},
        {R"x({"detail":{"p":"\\Device\\HarddiskVolume2\\Users\\bob\\x"}})x",
         R"x({"detail":{"p":"[local path]"}})x"},
        {R"x({"detail":{"p":"\\\\?\\C:\\Users\\bob"}})x", R"x({"detail":{"p":"[local path]"}})x"},
        // An escaped quote ends the path but stays, so the string and the line still parse.
        {R"x({"detail":{"cmd":"\"C:\\Users\\bob\\x.exe\" -v"}})x",
         R"x({"detail":{"cmd":"\"[local path]\" -v"}})x"},
        {R"x({"detail":{"m":"\nC:\\Users\\bob\\x"}})x", R"x({"detail":{"m":"\n[local path]"}})x"},
        {R"x({"detail":{"p":"\\x86\\Users\\bob"}})x", R"x({"detail":{"p":"\\x86[local path]"}})x"},
        {R"x({"detail":{"cwd":"/home/bob/.wine/drive_c/users/bob","n":1}})x",
         R"x({"detail":{"cwd":"[local path]","n":1}})x"},
        {R"x({"detail":{"p":"\/Users\/bob\/x","u":"file:\/\/\/home\/bob"}})x",
         R"x({"detail":{"p":"[local path]","u":"file:\/\/[local path]"}})x"},
        {R"x({"detail":{"cmd":"\"/root/x\" -v"}})x",
         R"x({"detail":{"cmd":"\"[local path]\" -v"}})x"},
        {R"x({"detail":{"a":"-I\/home\/bob\/inc","b":"\/\/home\/bob","c":"\t-I/Users/bob"}})x",
         R"x({"detail":{"a":"-I[local path]","b":"[local path]","c":"\t-I[local path]"}})x"},
        {R"x({"detail":{"u":"file:\/\/localhost\/home\/bob\/x","v":"file://localhost/media/bob"}})x",
         R"x({"detail":{"u":"file:\/\/localhost[local path]","v":"file://localhost[local path]"}})x"},
        {R"x({"detail":{"a":"\/media\/bob\/G","b":"/run/media/bob","c":"\/var\/home\/bob","d":"\/mnt\/c\/Users\/bob"}})x",
         R"x({"detail":{"a":"[local path]","b":"[local path]","c":"[local path]","d":"[local path]"}})x"},
    });
}

// A doubled backslash after a name, as in "GameData\\textures", is one separator of a relative
// path and not the start of a UNC path. Single-backslash escapes such as "\t" before "heap" are
// not separators at all, and a URL keeps its path even when its slashes are escaped.
TEST(ReportRedaction, JsonLinesKeepRelativePathsUrlsAndEscapes) {
    expect_cases({
        {R"x({"detail":{"file":"GameData\\textures\\a.dds","dir":"..\\runtime-data\\crash-reports"}})x",
         R"x({"detail":{"file":"GameData\\textures\\a.dds","dir":"..\\runtime-data\\crash-reports"}})x"},
        {R"x({"detail":{"f":"textures/home/a.dds","u":"https:\/\/example.com\/home\/bob"}})x",
         R"x({"detail":{"f":"textures/home/a.dds","u":"https:\/\/example.com\/home\/bob"}})x"},
        {R"x({"detail":{"build":"build\\x64\\Release","u":"https://example.com/a","v":"https:\/\/example.com\/b"}})x",
         R"x({"detail":{"build":"build\\x64\\Release","u":"https://example.com/a","v":"https:\/\/example.com\/b"}})x"},
        {R"x({"detail":{"f":"a\/-I\/home\/bob","u":"https:\/\/home\/users\/x","v":"\/run\/user\/1000"}})x",
         R"x({"detail":{"f":"a\/-I\/home\/bob","u":"https:\/\/home\/users\/x","v":"\/run\/user\/1000"}})x"},
        {R"x({"detail":{"msg":"\theap\t%d\r\n","q":"say \"hi\""}})x",
         R"x({"detail":{"msg":"\theap\t%d\r\n","q":"say \"hi\""}})x"},
    });
}

// The engine log writes bytes it cannot print as "\\x%02x"; those are text, not UNC paths.
TEST(ReportRedaction, EngineLogEscapesSurvive) {
    const std::string
        heap_shortage =  // code page 932: heap (83 71 81 5B 83 76), shortage (95 73 91 AB)
        R"x({"ts":"2024-01-01T12:00:01.000Z","pid":42,"tid":9,"category":"engine","event":"qor-log","code":"0x00dd1234","detail":{"caller":"0x00dd1234","fmt_va":"0x00f01000","fmt":"\\x83q\\x81[\\x83v\\x95s\\x91\\xab %d","arg1":"0x00000010","arg2":"0x00000000"}})x";
    // The hard part is the run of four backslashes: two encode the trail byte and two open the
    // next "\\x83". Decoded, that is two backslashes followed by a name, the very shape of a UNC
    // path, so the escape has to be recognised before the UNC rule applies.
    const std::string trail_backslash =  // 0x83 0x5C, a double-byte character ending in a backslash
        R"x({"category":"engine","event":"qor-log","detail":{"fmt":"\\x83\\\\x83v cPrimHeap","arg1":"0x1"}})x";
    // Covers a low control byte, 0x7f and 0xff, with the first two escapes directly next to each
    // other.
    const std::string controls =
        R"x({"category":"engine","event":"qor-log","detail":{"fmt":"\\x01\\x7fUI\\xff"}})x";
    for (const std::string& line : {heap_shortage, trail_backslash, controls}) {
        // The line must come back byte for byte, including the fields around the format string.
        EXPECT_EQ(redact_local_paths(line), line);
    }
    // Only the escapes the engine can write: "\\x41" (a printable byte) stays a path.
    EXPECT_EQ(redact_local_paths(R"x({"d":{"p":"\\x41\\bob"}})x"),
              R"x({"d":{"p":"[local path]"}})x");
    // Outside JSON lines a double backslash is always a UNC path.
    EXPECT_EQ(redact_local_paths(R"x(fmt \\x83server\share)x"), "fmt [local path]");
}

// Appends whole units until the text has at least `size` bytes, so the result may run over by less
// than one unit and a path in the unit is never cut in half. The unit must not be empty, or the
// loop would not end for a size above zero.
std::string repeat_to(std::string_view unit, size_t size) {
    std::string s;
    s.reserve(size + unit.size());
    while (s.size() < size) s += unit;
    return s;
}

// Megabyte lines built to be costly for a scanner that starts over at each candidate: on 1048576
// bytes, rereading the rest from every position would mean about half a million million steps. The
// assertions look at the text only, so such a slowdown appears as a long run time and not as a
// failed check.
TEST(ReportRedaction, MebibyteLinesInOnePass) {
    constexpr size_t MiB = 1 << 20;
    // The unit ends in a space, so a path appended to this text starts a new word.
    const std::string clean = repeat_to(R"x(GameData\textures\a.dds https://x.org/y 16:9 )x", MiB);
    EXPECT_EQ(redact_local_paths(clean), clean);

    EXPECT_EQ(redact_local_paths(clean + R"x(C:\Users\bob\x)x"), clean + "[local path]");
    // The space before the backslash matters: directly after the letters it would read as a
    // separator inside a relative path, like "GameData\textures".
    EXPECT_EQ(redact_local_paths(std::string(MiB, 'a') + R"x( \Users\bob)x"),
              std::string(MiB, 'a') + " [local path]");

    const std::string engine = R"x({"fmt":")x" + repeat_to(R"x(\\x83q\\x81[)x", MiB) + R"x("})x";
    EXPECT_EQ(redact_local_paths(engine), engine);

    // Long runs that make a scanner look ahead.
    const std::string slashes(MiB, '\\');
    // Backslashes alone name no server, so the run stays. With a server and a share behind it, the
    // whole run becomes part of one path and goes with it.
    EXPECT_EQ(redact_local_paths(slashes), slashes);
    EXPECT_EQ(redact_local_paths(slashes + "server\\share"), "[local path]");
    // An even number of backslashes, 524288 escaped pairs, leaves the closing quote unescaped, so
    // the string still ends where it should.
    const std::string json_slashes = R"x({"p":")x" + std::string(MiB, '\\') + R"x("})x";
    EXPECT_EQ(redact_local_paths(json_slashes), json_slashes);
    // A rooted name with no second separator is not taken for a path, just as "\n for a new line"
    // stays in prose. That can only be decided at the end of the name, here a megabyte further on.
    const std::string component = " \\" + std::string(MiB, 'a');
    EXPECT_EQ(redact_local_paths(component), component);
    // The opposite case: 524288 short components, each with a separator before it, collapse into a
    // single replacement.
    EXPECT_EQ(redact_local_paths(repeat_to("\\a", MiB)), "[local path]");
    // A drive letter and colon need a separator after them. Here each pair is followed by another
    // letter or by the end of the line, so none of them starts a path.
    const std::string colons = repeat_to("C:C:", MiB);
    EXPECT_EQ(redact_local_paths(colons), colons);

    // The unit has 17 bytes, so 61681 copies are needed and the line is 1048577 bytes long, with
    // one quoted path in each copy.
    const std::string many = repeat_to(R"x("C:\Users\bob\x" )x", MiB);
    const std::string redacted = redact_local_paths(many);
    // Checked apart from the exact form below, so that a surviving user name is reported as such.
    EXPECT_EQ(redacted.find("bob"), std::string::npos);
    // The expected text takes its length from the result, which must therefore consist of whole
    // 15-byte redacted units from start to end.
    EXPECT_EQ(redacted, repeat_to(R"x("[local path]" )x", redacted.size()));
}

}  // namespace
