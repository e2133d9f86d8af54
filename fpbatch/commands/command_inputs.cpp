/*
 * Walks the parsed items once, so that operands and lists add their files in the order they were
 * typed. Problems met on the way are gathered and printed as warnings only if no item ended the
 * walk early.
 */
#include "commands/command_inputs.h"

#include "cli/exit_codes.h"

Option files_from_option(const char* help)
{
    return {FILES_FROM, 0, "LIST", help, in_order()};
}

int collect_inputs(const std::string& command, const std::vector<Item>& items, const InputOptions& input,
                   std::vector<BatchEntry>& entries, std::vector<std::string>* names)
{
    InputProblems problems;
    bool read_stdin = false;
    for (const Item& it : items) {
        const bool is_list = it.name == FILES_FROM || (it.name.empty() && it.value == "-");
        if (!is_list) {
            if (!it.name.empty()) continue;
            if (names) names->push_back(it.value);
            add_input(it.value, input, entries, problems);
            continue;
        }
        if (it.value == "-") {
            // The first '-' reads standard input to its end, so a second one, as an operand or as
            // a list, is refused.
            if (read_stdin) return usage_error(command, "standard input ('-') can be read only once");
            read_stdin = true;
        }
        if (!read_file_list(it.value, input, entries, problems, names)) {
            error_message(command, "cannot read the file list '" + it.value + "'");
            return EXIT_IO;
        }
    }
    for (const std::string& w : problems.warnings) error_message(command, "warning: " + w);
    return -1;
}
