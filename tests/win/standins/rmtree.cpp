/* rmtree.cpp -- DeleteIfExists of the Windows program on each argument;
 * prints "PATH RESULT" per line, for the Wine test of folder removal. */
#include <stdio.h>

#include "fsutil.h"

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) printf("%s %d\n", argv[i], DeleteIfExists(argv[i]));
    return 0;
}
