// A command's options, each declared once in a table: its long and short
// name, the name of its value, its help and where its value goes.  The
// command line is read by the table (parse_options), and the options part
// of the command's --help is printed from it (options_help).
//
//   CommandOptions c{"show", SHOW_USAGE, {
//       {"json", 0, nullptr, "one JSON object per line and record", set_flag(json)},
//       {"image", 0, "FILE", "draw one record's fingerprint into FILE", call(read_image)},
//   }, SHOW_NOTES};
//   if (int code = parse_options(args, c, items); code >= 0) return code;
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/arguments.h"

// Reads an option's value for the command; returns -1 to go on, or the
// exit code to end with after printing why the value is wrong.
using OptionHandler = std::function<int(const std::string& command, const std::string& value)>;

// Where an option's value goes.  Made by the functions below.
struct OptionTarget {
    enum class Kind {
        set,       // a flag: *flag = true
        clear,     // a flag: *flag = false
        text,      // *text = the value (the last one given)
        call,      // handler(command, value), in the order given
        in_order,  // kept in the items among the operands, in the order given
    };
    Kind kind;
    bool* flag = nullptr;
    std::string* text = nullptr;
    OptionHandler handler;

    // Whether the option reads a value (--name VALUE, --name=VALUE, -nVALUE).
    bool takes_value() const { return kind != Kind::set && kind != Kind::clear; }
};

OptionTarget set_flag(bool& flag);
OptionTarget clear_flag(bool& flag);
OptionTarget value_into(std::string& text);
OptionTarget call(OptionHandler handler);
OptionTarget in_order();

// One row of a command's table.
struct Option {
    const char* name;        // the long name, without "--"
    char short_name;         // 0 when none
    const char* value_name;  // what --help calls its value ("N", "FILE"); null for a flag
    const char* help;        // what it does; '\n' goes on in the help column
    OptionTarget target;
};

// Everything a command's command line is read by, and its --help made of.
struct CommandOptions {
    const char* command;          // "run", for messages
    const char* usage;            // the help before the options ("Usage: ...")
    std::vector<Option> options;  // in the order --help lists them
    const char* notes;            // the help after the options, from its blank line
    // Takes each operand in the order given, as a handler does a value;
    // when empty, operands are kept in the items.
    OptionHandler operand = nullptr;
};

// Reads args by c: a command line that is wrong as options go (an unknown
// option, a missing value, ...) gets the usage message and EXIT_USAGE; -h or
// --help anywhere the help and EXIT_OK; otherwise each option and operand
// goes to its target in the order given, and the first that refuses its
// value ends it with its exit code.  items receives the operands and the
// options kept in order, in the order given.  Returns -1 to go on.
int parse_options(const Args& args, const CommandOptions& c, std::vector<Item>& items);

// Where the help of the options begins: "  -j, --jobs N         run ...".
constexpr std::size_t OPTION_HELP_COLUMN = 23;

// The "Options:" part of c's --help: a line per option (more where its
// help goes on), then -h, --help.
std::string options_help(const CommandOptions& c);

// c's whole --help: its usage, options_help, its notes.
std::string command_help(const CommandOptions& c);

// -j, --jobs N: N from 1 to 1024 into jobs; what names what N counts in
// the message for a wrong one ("workers").
Option jobs_option(unsigned& jobs, const char* what, const char* help);

// --timeout MS: a number of milliseconds (parse_timeout) into ms.
Option timeout_option(std::uint32_t& ms, const char* help);

// A command's options, bound to targets of their own, handed to use: what
// 'help COMMAND' prints and the tests of the tables look at.
using OptionsUse = std::function<void(const CommandOptions&)>;
using WithOptions = void (*)(const OptionsUse& use);
