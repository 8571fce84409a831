// leakreport: prints the blocks a tracked program left recorded in the
// stores of the current working directory. Takes no arguments, reads no input.
#include "leak/leak.h"

int main()
{
    leak_dump();
    return 0;
}
