// The option tables of fpbatch's commands (cli/options.h): reading a
// command line by a table, and the options part of --help made from it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/options.h"

namespace {

// What a fixture table was given, in order: "name=value;" per option that
// reached its target, "=operand;" per operand.
struct Seen {
    bool flag = true;
    std::string text;
    std::string log;
};

CommandOptions fixture(Seen& seen)
{
    return {"try", "Usage: fpbatch try [OPTIONS] FILE...\n\n",
            {
                {"jobs", 'j', "N", "up to N at once", call([&seen](const std::string& command, const std::string& v) {
                     if (v == "bad") return usage_error(command, "-j needs a number, not '" + v + "'");
                     seen.log += "jobs=" + v + ";";
                     return -1;
                 })},
                {"no-flag", 0, nullptr, "clears the flag", clear_flag(seen.flag)},
                {"name", 0, "TEXT", "a text; the last one counts", value_into(seen.text)},
                {"list", 0, "LIST", "kept among the operands", in_order()},
            },
            "\nExit codes: 0.\n", [&seen](const std::string& command, const std::string& v) {
                if (v == "stop") return usage_error(command, "takes no 'stop'");
                seen.log += "=" + v + ";";
                return -1;
            }};
}

} // namespace

TEST(FpbatchOptions, CommandLinesAreReadByTheTableInOrder)
{
    struct Case {
        Args args;
        int code;          // what parse_options returns
        const char* log;   // the handlers' calls, in order
        const char* items; // name=value; of the items kept
        bool flag;
        const char* text;
    } cases[] = {
        {{"-j4", "a", "--list", "l1", "--jobs=5", "--name", "x", "--name=y", "b", "--no-flag"}, -1,
         "jobs=4;=a;jobs=5;=b;", "list=l1;", false, "y"},
        // A refused value ends the reading there: what follows reaches no target.
        {{"-j", "3", "-j", "bad", "-j", "6", "a"}, EXIT_USAGE, "jobs=3;", "", true, ""},
        {{"a", "stop", "-j", "7"}, EXIT_USAGE, "=a;", "", true, ""},
        // Help wins over a wrong value, a wrong command line over help.
        {{"-j", "bad", "--help"}, EXIT_OK, "", "", true, ""},
        {{"-h", "--bogus"}, EXIT_USAGE, "", "", true, ""},
        {{"--no-flag=1"}, EXIT_USAGE, "", "", true, ""},
        {{"--name"}, EXIT_USAGE, "", "", true, ""},
        {{"--", "--name", "-j"}, -1, "=--name;=-j;", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        Seen seen;
        std::vector<Item> items;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int code = parse_options(c.args, fixture(seen), items);
        const std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(seen.log, c.log);
        std::string got;
        for (const Item& it : items) got += it.name + "=" + it.value + ";";
        EXPECT_EQ(got, c.items);
        EXPECT_EQ(seen.flag, c.flag);
        EXPECT_EQ(seen.text, c.text);
        Seen unused;
        EXPECT_EQ(out, c.code == EXIT_OK ? command_help(fixture(unused)) : "");
    }
}

TEST(FpbatchOptions, HelpIsMadeFromTheTable)
{
    Seen seen;
    CommandOptions c = fixture(seen);
    c.options.push_back({"a-very-long-option", 'v', "VALUE", "its help below its name\nand on", set_flag(seen.flag)});
    EXPECT_EQ(options_help(c), "Options:\n"
                               "  -j, --jobs N         up to N at once\n"
                               "  --no-flag            clears the flag\n"
                               "  --name TEXT          a text; the last one counts\n"
                               "  --list LIST          kept among the operands\n"
                               "  -v, --a-very-long-option VALUE\n"
                               "                       its help below its name\n"
                               "                       and on\n"
                               "  -h, --help           this text\n");
    EXPECT_EQ(command_help(c), std::string(c.usage) + options_help(c) + c.notes);
}
