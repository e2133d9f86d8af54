/*
 * Reads a command line by a command's option table and prints the help from that same table, so
 * the two agree on names and values. The small functions at the top build targets that point at
 * the caller's variables, which must therefore outlive the table. parse_options splits all
 * arguments first, then hands each item to its target in order; a handler's code of 0 or more ends
 * the command, and -1 goes on.
 */
#include "cli/options.h"

#include "cli/exit_codes.h"

OptionTarget set_flag(bool& flag)
{
    return {OptionTarget::Kind::set, &flag, nullptr, {}};
}

OptionTarget clear_flag(bool& flag)
{
    return {OptionTarget::Kind::clear, &flag, nullptr, {}};
}

OptionTarget value_into(std::string& text)
{
    return {OptionTarget::Kind::text, nullptr, &text, {}};
}

OptionTarget call(OptionHandler handler)
{
    return {OptionTarget::Kind::call, nullptr, nullptr, std::move(handler)};
}

OptionTarget in_order()
{
    return {OptionTarget::Kind::in_order, nullptr, nullptr, {}};
}

int parse_options(const Args& args, const CommandOptions& c, std::vector<Item>& items)
{
    std::vector<OptionSpec> specs;
    // The splitter learns from the target kind whether an option takes a value.
    for (const Option& o : c.options) specs.push_back({o.name, o.short_name, o.target.takes_value()});
    std::vector<Item> given;
    bool help = false;
    std::string error;
    // Splitting errors and --help are settled before any target is written or handler called.
    if (!split_items(args, specs, given, help, error)) return usage_error(c.command, error);
    if (help) {
        const std::string text = command_help(c);
        std::fputs(text.c_str(), stdout);
        return EXIT_OK;
    }
    for (Item& it : given) {
        if (it.name.empty()) {
            if (!c.operand) {
                items.push_back(std::move(it));
                continue;
            }
            // EXIT_OK is 0 and so ends the command as well; only a negative code goes on.
            if (int code = c.operand(c.command, it.value); code >= 0) return code;
            continue;
        }
        // split_items names each item by its row's name.
        const Option* option = nullptr;
        // Every name in given came from specs, built from these same rows, so a row is found and
        // option is not null below.
        for (const Option& o : c.options)
            if (it.name == o.name) option = &o;
        const OptionTarget& t = option->target;
        switch (t.kind) {
        case OptionTarget::Kind::set: *t.flag = true; break;
        case OptionTarget::Kind::clear: *t.flag = false; break;
        // A repeated option overwrites the earlier value.
        case OptionTarget::Kind::text: *t.text = it.value; break;
        case OptionTarget::Kind::call:
            if (int code = t.handler(c.command, it.value); code >= 0) return code;
            break;
        case OptionTarget::Kind::in_order: items.push_back(std::move(it)); break;
        }
    }
    return -1;
}

Option jobs_option(unsigned& jobs, const char* what, const char* help)
{
    // The handler keeps a reference to jobs and the bare pointer what, so both must still be valid
    // when parse_options runs.
    return {"jobs", 'j', "N", help, call([&jobs, what](const std::string& command, const std::string& value) {
                long n = 0;
                // Parsed into a local first, so jobs keeps its value when the text is refused.
                if (!parse_number(value, 1, 1024, n))
                    return usage_error(command, std::string("-j needs a number of ") + what + " from 1 to 1024, not '" +
                                                    value + "'");
                jobs = static_cast<unsigned>(n);
                return -1;
            })};
}

Option timeout_option(std::uint32_t& ms, const char* help)
{
    return {"timeout", 0, "MS", help, call([&ms](const std::string& command, const std::string& value) {
                // parse_timeout has already printed the message, so only the exit code is left to
                // return.
                return parse_timeout(command, value, ms) ? -1 : EXIT_USAGE;
            })};
}

namespace {

// "  -j, --jobs N", its help from OPTION_HELP_COLUMN on (below it when the
// head reaches that far), each further line of the help under the first.
void add_option_lines(std::string& out, const std::string& head, const char* help)
{
    out += head;
    // At least two blanks stay between head and help. "  -j, --jobs N" is 14 long and gets 9
    // blanks to reach column 23; a head of 21 still fits, one of 22 moves its help to the next
    // line.
    if (head.size() + 2 <= OPTION_HELP_COLUMN) out.append(OPTION_HELP_COLUMN - head.size(), ' ');
    else out.append("\n").append(OPTION_HELP_COLUMN, ' ');
    for (const char* h = help; *h; ++h) {
        out += *h;
        if (*h == '\n') out.append(OPTION_HELP_COLUMN, ' ');
    }
    out += '\n';
}

} // namespace

std::string options_help(const CommandOptions& c)
{
    std::string out = "Options:\n";
    for (const Option& o : c.options) {
        std::string head = "  ";
        if (o.short_name) head.append("-").append(1, o.short_name).append(", ");
        head.append("--").append(o.name);
        if (o.value_name) head.append(" ").append(o.value_name);
        add_option_lines(out, head, o.help);
    }
    // This row is in no command's table, as split_items handles help by itself.
    add_option_lines(out, "  -h, --help", "this text");
    return out;
}

std::string command_help(const CommandOptions& c)
{
    return std::string(c.usage) + options_help(c) + c.notes;
}
