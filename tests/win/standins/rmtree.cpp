/* rmtree.cpp -- DeleteIfExists of the Windows program on each argument;
 * prints "PATH RESULT" per line, for the Wine test of folder removal. */
#include <stdio.h>

#include "fsutil.h"

int wmain(int argc, wchar_t** argv)
{
    for (int i = 1; i < argc; i++) printf("%ls %d\n", argv[i], DeleteIfExists(argv[i]));
    return 0;
}
