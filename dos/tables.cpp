/* tables.cpp -- the payload tables and the clean-up */
#include "tables.h"

#include <stdlib.h>

#include "dosrt.h"

FileInfo fiA[DOS_PAYLOAD_MAX];
FileInfo fiB[DOS_PAYLOAD_MAX];
int16_t TotalCountA, TotalCountB;
int16_t ret;

const char kWasteFile[] = "waste.dat";
const char kMeVerFile[] = "MeVer.txt";

/* The files are removed directly: a name from a package never reaches the
 * command interpreter.  The tables hold only names that passed the payload
 * checks, and a failed removal is not reported. */
static void RemoveTable(const FileInfo* table, int16_t count)
{
    for (int16_t i = 0; i < count && i < DOS_PAYLOAD_MAX; i++)
        if (table[i].szFileName[0]) remove(table[i].szFileName);
}

int16_t DeleteFiles(int16_t flag)
{
    if (flag != 1) return 1;
    RemoveTable(fiA, TotalCountA);
    RemoveTable(fiB, TotalCountB);
    remove(kWasteFile);
    remove("error.log");
    remove(kMeVerFile);
    printf("\nALL Files removed!");
    return 0;
}

void ExtractFailExit(void)
{
    DeleteFiles(1);
    remove(kWasteFile);
    exit(1);
}

FILE* CreateFresh(const char* name)
{
    ret = (int16_t)rt_file_exists(name);
    if (ret) remove(name);
    FILE* f = fopen(name, "a+b");
    /* A file that the search does not see (a hidden one under DOS) is still
     * opened, and would be appended to instead of replaced. */
    if (f != NULL && (fseek(f, 0L, SEEK_END) != 0 || ftell(f) != 0)) {
        fclose(f);
        return NULL;
    }
    return f;
}
