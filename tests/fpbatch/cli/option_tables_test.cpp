// The option tables of fpbatch's commands (cli/options.h): reading a
// command line by a table, the options part of --help made from it, and
// every command's table in the command table held sound.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/options.h"
#include "fpbatch/command_table.h"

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

// Every command's table: names that the parser can reach and that are
// given once, a help for each, a value name exactly where a value is read;
// and the command's own --help is the one made from that table, listing
// every option.
TEST(FpbatchOptions, EveryCommandsTableIsSound)
{
    ASSERT_GT(COMMAND_COUNT, 0u);
    for (std::size_t k = 0; k < COMMAND_COUNT; ++k) {
        const Command& command = COMMANDS[k];
        SCOPED_TRACE(command.name);
        testing::internal::CaptureStdout();
        EXPECT_EQ(command.function({"--help"}), EXIT_OK);
        const std::string printed = testing::internal::GetCapturedStdout();
        bool used = false;
        command.options([&](const CommandOptions& c) {
            used = true;
            EXPECT_STREQ(c.command, command.name);
            EXPECT_EQ(printed, command_help(c));
            EXPECT_EQ(std::string(c.usage).rfind(std::string("Usage: fpbatch ") + command.name, 0), 0u);
            std::set<std::string> names = {"help"};
            std::set<char> shorts = {'h'};
            for (const Option& o : c.options) {
                SCOPED_TRACE(o.name);
                const std::string name = o.name;
                EXPECT_TRUE(names.insert(name).second) << "--" << name << " twice (or --help)";
                EXPECT_FALSE(name.empty());
                EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos);
                EXPECT_NE(name[0], '-');
                if (o.short_name) {
                    EXPECT_TRUE(shorts.insert(o.short_name).second) << "-" << o.short_name << " twice (or -h)";
                    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(o.short_name)));
                }
                ASSERT_NE(o.help, nullptr);
                const std::string help = o.help;
                EXPECT_FALSE(help.empty());
                EXPECT_NE(help.back(), '\n');
                // Each line of the help fits in 80 columns after the help column.
                for (std::size_t from = 0; from <= help.size();) {
                    const std::size_t end = std::min(help.find('\n', from), help.size());
                    EXPECT_LE(OPTION_HELP_COLUMN + end - from, 80u) << help.substr(from, end - from);
                    from = end + 1;
                }
                EXPECT_EQ(o.value_name != nullptr, o.target.takes_value());
                if (o.value_name) EXPECT_NE(*o.value_name, '\0');

                // Listed in --help, with the first line of its help.
                std::string head = "\n  ";
                if (o.short_name) head += std::string("-") + o.short_name + ", ";
                head += "--" + name + (o.value_name ? std::string(" ") + o.value_name : "");
                const std::size_t at = printed.find(head + " ");
                ASSERT_NE(at, std::string::npos) << head;
                const std::string first = help.substr(0, help.find('\n'));
                EXPECT_EQ(printed.find(first, at), printed.find_first_not_of(' ', at + head.size())) << first;
            }

            // The parser takes every option of the table by its long and its
            // short name: the same table, with each target one that notes it.
            for (std::size_t i = 0; i < c.options.size(); ++i) {
                const Option& o = c.options[i];
                SCOPED_TRACE(o.name);
                std::vector<Args> lines = {{std::string("--") + o.name}};
                if (o.short_name) lines.push_back({std::string("-") + o.short_name});
                for (Args& args : lines) {
                    if (o.value_name) args.push_back("V");
                    CommandOptions probe{c.command, c.usage, {}, c.notes};
                    bool set = false;
                    for (const Option& p : c.options)
                        probe.options.push_back({p.name, p.short_name, p.value_name, p.help,
                                                 &p == &o ? (o.value_name ? in_order() : set_flag(set))
                                                          : p.value_name ? in_order() : clear_flag(set)});
                    std::vector<Item> items;
                    EXPECT_EQ(parse_options(args, probe, items), -1) << args[0];
                    if (o.value_name) {
                        ASSERT_EQ(items.size(), 1u) << args[0];
                        EXPECT_EQ(items[0].name, o.name);
                        EXPECT_EQ(items[0].value, "V");
                    } else {
                        EXPECT_TRUE(items.empty());
                        EXPECT_TRUE(set) << args[0];
                    }
                }
            }
        });
        EXPECT_TRUE(used);
    }
}
