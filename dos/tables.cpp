/* tables.cpp -- the payload tables and the clean-up */
#include "tables.h"

#include <stdlib.h>

#include "dosrt.h"

FileInfo fiA[DOS_PAYLOAD_MAX];
FileInfo fiB[DOS_PAYLOAD_MAX];
int16_t TotalCountA, TotalCountB;
uint8_t CreatedA, CreatedB;
int16_t ret;

const char* const kWorkFiles[WORK_FILE_COUNT] = {
    "waste.dat", "error.log", "MeVer.txt", "dosexe.dat", "udosexe.dat", "bin.dat", "ubin.dat"};

static uint8_t g_ownWork;   /* bit per WorkFile */

void OwnWorkFile(int which)
{
    g_ownWork |= (uint8_t)(1u << which);
}

void RemoveWorkFile(int which)
{
    if (g_ownWork & (1u << which)) remove(kWorkFiles[which]);
    g_ownWork &= (uint8_t)~(1u << which);
}

/* The files are removed directly: a name from a package never reaches the
 * command interpreter.  The tables hold only names that passed the payload
 * checks, and a failed removal is not reported. */
static void RemoveTable(const FileInfo* table, int16_t count, uint8_t created)
{
    for (int16_t i = 0; i < count && i < DOS_PAYLOAD_MAX; i++)
        if (created & (1u << i)) remove(table[i].szFileName);
}

int16_t DeleteFiles(int16_t flag)
{
    if (flag != 1) return 1;
    RemoveTable(fiA, TotalCountA, CreatedA);
    RemoveTable(fiB, TotalCountB, CreatedB);
    CreatedA = CreatedB = 0;
    for (int w = 0; w < WORK_FILE_COUNT; w++) RemoveWorkFile(w);
    printf("\nALL Files removed!");
    return 0;
}

void ExtractFailExit(void)
{
    if (int e = rt_critical_seen())
        printf("\nDisk error %d.", e - 1);   /* DOS's critical-error code */
    DeleteFiles(1);   /* "waste.dat" among the rest */
    exit(1);
}

void StopIfInterrupted(void)
{
    if (!rt_break_seen()) return;
    printf("\nInterrupted by Ctrl-C or Ctrl-Break.");
    ExtractFailExit();
}

void NeedRoom(const uint32_t* sizes, uint32_t n, uint32_t stride)
{
    uint32_t cluster, free = rt_disk_free(&cluster), need = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t size = *(const uint32_t*)((const char*)sizes + i * stride);
        need += (size / cluster + (size % cluster != 0)) * cluster;
    }
    if (need <= free) return;
    printf("\nNot enough disk space: %lu bytes needed, %lu free.", (unsigned long)need, (unsigned long)free);
    ExtractFailExit();
}

int KeptFile(const char* name)
{
    ret = (int16_t)rt_file_exists(name);
    if (!(ret & RT_ATTR_KEPT)) return 0;
    printf("\n%s is read-only, hidden or system: kept.", name);
    return 1;
}

FILE* CreateFresh(const char* name)
{
    if (KeptFile(name)) return NULL;
    if (ret) remove(name);
    /* Exclusive: a file the search does not see is still there, and is
     * neither appended to nor replaced. */
    return fopen(name, "wbx");
}

FILE* CreateWorkFile(int which)
{
    FILE* f = CreateFresh(kWorkFiles[which]);
    if (f) OwnWorkFile(which);
    return f;
}
