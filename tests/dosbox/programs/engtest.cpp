// engtest.cpp -- runs the DOS build of the engine on one file:
// ENGTEST IN OUT prints "unzip=<result>" and exits 0 on success, else 1.
#include <stdio.h>

#include "zlibengn.h"

static ZlibEngine engine;

int main(int argc, char** argv)
{
    if (argc != 3) {
        printf("usage: ENGTEST IN OUT\n");
        return 2;
    }
    int rc = engine.unzip(argv[1], argv[2]);
    printf("unzip=%d\n", rc);
    return rc == 0 ? 0 : 1;
}
