// Names Windows keeps for devices (run/paths.h).
#include <gtest/gtest.h>

#include "run/paths.h"

// Checks is_windows_device_name against paths that do and do not end in a reserved name. Letter
// case, a folder or drive in front, and whatever follows the first dot or a colon make no
// difference, nor does a space before the dot.
TEST(FpbatchPaths, NamesWindowsKeepsForDevicesInEveryFolder)
{
    // Superscript digits count like plain ones, so COM with c2 b9 is a device, but c2 b4 is an
    // accent and is not. "CON/a.wav" is false because the last part of the path decides.
    struct Case {
        const char* path;
        bool device;
    } cases[] = {
        {"CON", true},          {"con.wav", true},         {"C:\\Music\\Aux.mp3", true}, {"music/NUL.x.flac", true},
        {"prn", true},          {"COM1.wav", true},        {"com9", true},               {"LPT1.ogg", true},
        {"lpt9.wav", true},     {"nul .wav", true},        {"C:nul.wav", true},          {"d/CON:stream", true},
        {"COM\xc2\xb9.wav", true}, {"LPT\xc2\xb3", true},
        {"CONSOLE.wav", false}, {"COM0.wav", false},       {"LPT10.wav", false},         {"xcon.wav", false},
        {"aux1.wav", false},    {"COM.wav", false},        {"CON/a.wav", false},         {"a.con", false},
        {"", false},            {"music/", false},         {"COM\xc2\xb4.wav", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_windows_device_name(c.path), c.device) << c.path;
}
