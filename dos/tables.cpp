/* tables.cpp -- the payload tables and the clean-up */
#include "tables.h"

#include <stdlib.h>

#include "dosrt.h"

FileInfo fiA[DOS_PAYLOAD_MAX];
FileInfo fiB[DOS_PAYLOAD_MAX];
int16_t TotalCountA, TotalCountB;
uint8_t CreatedA, CreatedB;
int16_t ret;

/* The names users have always seen in the folder during a run.
 * "error.log" is never written here: one that turns up during the run is
 * the flash utility's, and goes with the rest. */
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
    /* Told whatever the removals gave: the line every failure exit has
     * always ended with. */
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

static uint32_t g_free, g_cluster = 1;

void AskFreeSpace(void)
{
    g_free = rt_disk_free(&g_cluster);
    if (g_cluster == 0) g_cluster = 1;
}

uint32_t OnDisk(uint32_t size)
{
    return size / g_cluster + (size % g_cluster != 0);
}

void NeedRoom(uint32_t clusters)
{
    if (clusters <= g_free / g_cluster) return;
    uint32_t need = clusters > 0xFFFFFFFFu / g_cluster ? 0xFFFFFFFFu : clusters * g_cluster;
    printf("\nNot enough disk space: %lu bytes needed, %lu free.", (unsigned long)need, (unsigned long)g_free);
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
