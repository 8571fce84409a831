// leakreport: prints the blocks a tracked program left recorded in the
// stores of the current working directory. Reads no input.
//
//   leakreport [--exit-code N]
//
// Exit status: 0 when the report was printed whole (with or without
// blocks), also when a damaged store was repaired from the journal or a
// damaged journal was not needed (said on standard error); N, with
// --exit-code N, when it lists at least one block; 1 when records could not
// be recovered, the report could not be written, the stores are in use by a
// live tracked process or the folder holds no store (the cause is on
// standard error, the report holds what could be recovered); 2 for a wrong
// command line.
#include "leak/leak.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int usage()
{
    std::fputs("usage: leakreport [--exit-code N]   (N from 1 to 255)\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    int leak_status = 0;

    if (argc == 3 && std::strcmp(argv[1], "--exit-code") == 0) {
        char *end = nullptr;
        errno = 0;
        long n = std::strtol(argv[2], &end, 10);
        if (errno || end == argv[2] || *end || n < 1 || n > 255)
            return usage();
        leak_status = static_cast<int>(n);
    } else if (argc != 1) {
        return usage();
    }

    int listed = leak_dump();
    if (listed < 0)
        return 1;
    return listed > 0 ? leak_status : 0;
}
