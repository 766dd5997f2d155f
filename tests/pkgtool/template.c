/* template.c -- a stand-in for the Windows program: lists what it finds
 * among its own resources, so a test sees both the SETUP blocks and the
 * resources the template brought itself. */
#include <stdio.h>
#include <windows.h>

static unsigned long Size(LPCSTR id, LPCSTR type)
{
    HRSRC r = FindResourceA(NULL, id, type);
    return r ? (unsigned long)SizeofResource(NULL, r) : 0ul;
}

int main(void)
{
    for (int id = 2000; id <= 2003; id++)
        printf("SETUP %d %lu\n", id, Size(MAKEINTRESOURCEA(id), "SETUP"));
    printf("VERSION %lu\n", Size(MAKEINTRESOURCEA(1), (LPCSTR)RT_VERSION));
    printf("RCDATA %lu\n", Size(MAKEINTRESOURCEA(7), (LPCSTR)RT_RCDATA));
    printf("MANIFEST %lu\n", Size(MAKEINTRESOURCEA(1), (LPCSTR)RT_MANIFEST));
    return 0;
}
