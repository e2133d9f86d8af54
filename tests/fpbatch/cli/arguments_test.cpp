// Splitting a command's arguments into options and operands
// (cli/arguments.h), and the messages for what is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/arguments.h"

TEST(FpbatchArguments, OptionsAreNamedAsWritten)
{
    const std::vector<OptionSpec> specs = {{"jobs", 'j', true}, {"json", 0, false}, {"null", '0', false}};
    struct Case {
        Args args;
        const char* error;   // "" when the command line is good
        const char* items;   // name=value;... for a good one
    } cases[] = {
        {{"-j"}, "option '-j' needs a value", ""},
        {{"--jobs"}, "option '--jobs' needs a value", ""},
        {{"--json=yes"}, "option '--json' takes no value", ""},
        {{"-x"}, "unknown option '-x'", ""},
        {{"--jsn"}, "unknown option '--jsn'", ""},
        {{"-0x"}, "unknown option '-0x'", ""},
        {{"-j4", "--jobs=5", "-j", "6", "a"}, "", "jobs=4;jobs=5;jobs=6;=a;"},
        {{"-", "-0", "--", "-j", "--json"}, "", "=-;null=;=-j;=--json;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<Item> items;
        bool help = false;
        std::string error;
        bool ok = split_items(c.args, specs, items, help, error);
        EXPECT_EQ(ok, !*c.error);
        EXPECT_EQ(error, c.error);
        if (!ok) continue;
        std::string got;
        for (const Item& it : items) got += it.name + "=" + it.value + ";";
        EXPECT_EQ(got, c.items);
    }
}
