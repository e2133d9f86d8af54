// The command line of an fpbatch command: options and operands in the order
// given, decimal numbers, and the messages for a wrong command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using Args = std::vector<std::string>;

struct OptionSpec {
    const char* name;  // long name without "--"
    char short_name;   // 0 when none
    bool has_value;
};

// One command-line item in order: an option (name set to its long name) or
// an operand (name empty).
struct Item {
    std::string name;
    std::string value;
};

// Splits args into items (parse_options in cli/options.h reads a command's
// table through it); "--" ends the options, and a lone "-" is an
// operand.  Returns false, with the message in error, on an unknown option
// or a missing value; options are named in it as they were written.  help
// is set by -h and --help.
bool split_items(const Args& args, const std::vector<OptionSpec>& specs, std::vector<Item>& items, bool& help,
                 std::string& error);

// Parses a whole decimal number in [low, high]; false otherwise.
bool parse_number(const std::string& text, long low, long high, long& out);

// Parses the value of --timeout into out; prints the usage message and
// returns false when it is not a number of milliseconds.
bool parse_timeout(const std::string& command, const std::string& value, std::uint32_t& out);

// Parses the value of --threshold (a bit error rate above 0 and at most
// 0.5) into out; prints the usage message and returns false otherwise.
bool parse_threshold(const std::string& command, const std::string& value, double& out);

// "fpbatch COMMAND: TEXT" on standard error.
void error_message(const std::string& command, const std::string& text);

// error_message, then where to find help; returns EXIT_USAGE.
int usage_error(const std::string& command, const std::string& text);

// Writes a line to standard output; false once the output is gone.
bool print_line(const std::string& line);
