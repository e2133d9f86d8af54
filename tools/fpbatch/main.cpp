// fpbatch: the host-side tool around fpworker.  See 'fpbatch --help'.
#include "commands.h"

int main(int argc, char** argv)
{
    return fpbatch_main(Args(argv, argv + argc));
}
