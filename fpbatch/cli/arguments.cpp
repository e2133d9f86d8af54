/*
 * Turns a command line into an ordered list of options and operands, checks numeric option values,
 * and prints messages. split_items hands its error back as text and prints nothing, whereas
 * parse_timeout and parse_threshold report a bad value themselves through usage_error and return
 * only false, so their caller must not report it again and picks the exit status itself.
 * Diagnostics go to stderr and print_line writes to stdout, which keeps results separate from
 * errors.
 */
#include "cli/arguments.h"

#include <cstdio>
#include <cstdlib>

#include "cli/exit_codes.h"
#include "output/escape.h"

void error_message(const std::string& command, const std::string& text)
{
    std::fprintf(stderr, "fpbatch %s: %s\n", command.c_str(), visible_text(text).c_str());
}

int usage_error(const std::string& command, const std::string& text)
{
    error_message(command, text);
    std::fprintf(stderr, "Try 'fpbatch %s --help'.\n", command.c_str());
    return EXIT_USAGE;
}

// Appends to items in command-line order; an operand gets an empty name. On failure, items keeps
// whatever was split before the bad argument.
bool split_items(const Args& args, const std::vector<OptionSpec>& specs, std::vector<Item>& items, bool& help,
                 std::string& error)
{
    help = false;
    bool operands_only = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is shorter than two characters and so counts as an operand.
        if (operands_only || a.size() < 2 || a[0] != '-') {
            items.push_back({"", a});
            continue;
        }
        if (a == "--") {
            operands_only = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            // Scanning goes on after a help request, so a later bad option still makes the call
            // fail.
            help = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        std::string value;
        std::string written;  // the option as the user wrote it
        bool has_inline = false;
        if (a[1] == '-') {
            std::string name = a.substr(2);
            std::size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
                // Recorded separately from the text so that "--name=" passes an empty value
                // instead of taking the next argument.
                has_inline = true;
            }
            written = "--" + name;
            for (const OptionSpec& s : specs)
                if (name == s.name) spec = &s;
            if (!spec) {
                error = "unknown option '" + a + "'";
                return false;
            }
            if (has_inline && !spec->has_value) {
                error = "option '" + written + "' takes no value";
                return false;
            }
        } else {
            written = a.substr(0, 2);
            for (const OptionSpec& s : specs)
                if (s.short_name && a[1] == s.short_name) spec = &s;
            if (!spec || (!spec->has_value && a.size() > 2)) {
                error = "unknown option '" + a + "'";
                return false;
            }
            if (a.size() > 2) {
                // The rest of the argument is taken verbatim: "-x5" gives "5", but "-x=5" gives
                // "=5".
                value = a.substr(2);
                has_inline = true;
            }
        }
        if (spec->has_value && !has_inline) {
            if (i + 1 >= args.size()) {
                error = "option '" + written + "' needs a value";
                return false;
            }
            // The next argument is consumed even if it starts with '-'.
            value = args[++i];
        }
        items.push_back({spec->name, value});
    }
    return true;
}

bool parse_number(const std::string& text, long low, long high, long& out)
{
    // Nine digits at most keep the result within a 32-bit long (999999999 < 2147483647); signs and
    // spaces are refused.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // out is overwritten even when the range check then fails.
    out = std::strtol(text.c_str(), nullptr, 10);
    return out >= low && out <= high;
}

bool parse_timeout(const std::string& command, const std::string& value, std::uint32_t& out)
{
    long n = 0;
    if (!parse_number(value, 1, 100000000, n)) {
        usage_error(command, "--timeout needs a number of milliseconds, not '" + value + "'");
        return false;
    }
    out = static_cast<std::uint32_t>(n);
    return true;
}

bool parse_threshold(const std::string& command, const std::string& value, double& out)
{
    char* end = nullptr;
    double r = std::strtod(value.c_str(), &end);
    // The negated range test also rejects NaN, for which both comparisons are false.
    if (value.empty() || *end || !(r > 0.0 && r <= 0.5)) {
        usage_error(command, "--threshold needs a bit error rate above 0 and at most 0.5, not '" + value + "'");
        return false;
    }
    out = r;
    return true;
}

bool print_line(const std::string& line)
{
    // stdout may be buffered, so a write error can surface only at a later flush.
    return std::fputs(line.c_str(), stdout) >= 0 && std::fputc('\n', stdout) != EOF;
}
