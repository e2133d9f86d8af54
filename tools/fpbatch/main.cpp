// fpbatch: the host-side tool around fpworker.  See 'fpbatch --help'.
#include <cstdio>
#include <string>

#include "commands.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        print_help("", stderr);
        return EXIT_USAGE;
    }
    std::string command = argv[1];
    Args args(argv + 2, argv + argc);
    if (command == "-h" || command == "--help") return print_help(""), EXIT_OK;
    if (command == "help") {
        if (args.empty()) return print_help(""), EXIT_OK;
        if (print_help(args[0])) return EXIT_OK;
        std::fprintf(stderr, "fpbatch: no command '%s'; the commands are run, make, show and compare\n",
                     args[0].c_str());
        return EXIT_USAGE;
    }
    if (command == "make") return command_make(args);
    if (command == "show") return command_show(args);
    if (command == "run") return command_run(args);
    if (command == "compare") return command_compare(args);
    std::fprintf(stderr,
                 "fpbatch: unknown command '%s'; the commands are run, make, show and compare.\n"
                 "Try 'fpbatch --help'.\n",
                 command.c_str());
    return EXIT_USAGE;
}
