// fpbatch: the host-side tool around fpworker.  See 'fpbatch --help'.
#include "cli/command_line.h"
#include "cli/command_table.h"
#include "platform/host.h"

int main(int argc, char** argv)
{
    // Paths are UTF-8 inside fpbatch, and so is what it prints.
    console_accepts_utf8();
    return fpbatch_main(program_arguments(argc, argv));
}
