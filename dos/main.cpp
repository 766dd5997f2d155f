/* main.cpp -- the DOS program: its run (runorder.h) on the machine */
#include <stdlib.h>
#include <string.h>

#include "dosrt.h"
#include "runorder.h"
#include "stages.h"
#include "tables.h"

namespace {

/* The run's steps as DOS does them; what only simulate listens to is
 * empty. */
struct OnDos {
    static void Start()
    {
        rt_handlers_install();   /* restored at exit */
        /* No wait follows the "15 seconds": the unpacking takes that time.
         * The version and wait lines are the ones users know. */
        printf("\nflashpack self-extracting BIOS update"
               "\nBIOS Flash Tool. Version 1.0.0.5"
               "\nPlease wait for 15 seconds ......");
    }
    static void Switches(int, const char*) {}
    static void Message(const char* fmt, const char* text) { printf(fmt, text); }
    static void Say(const char* text) { printf(text); }
    static void Say(const char* fmt, const char* text) { printf(fmt, text); }
    static void Say(const char* fmt, const char* a, const char* b) { printf(fmt, a, b); }
    static void Say(const char* fmt, int n) { printf(fmt, n); }
    static void SayVersions(const uint16_t cur[4], const uint16_t nw[4])
    {
        printf("The old ME version : %d.%d.%d.%d\nThe new ME version : %d.%d.%d.%d\n", cur[0], cur[1], cur[2],
               cur[3], nw[0], nw[1], nw[2], nw[3]);
    }
    static void Unpack(const char* self, SetInfo* si, Identity* newId) { SelfExtract(self, si, newId); }
    static void Flags(const DosFlags&) {}
    static void MachineIdentity(Identity* cur) { ReadMachineIdentity(cur); }
    static void IdentityDecided(const Identity&, const Identity&, int16_t, int16_t) {}
    static int Refuse(int code)
    {
        DeleteFiles(1);
        return code;
    }
    static void MeVersion(uint16_t cur[4]) { GetMEVersion(cur); }
    static void MeDecided(const uint16_t*, const uint16_t*, int16_t, int16_t, int16_t) {}
    static void Interrupted() { StopIfInterrupted(); }
    static void Release()
    {
        fflush(stdout);
        rt_handlers_restore();
    }
    static void Hold() { rt_handlers_install(); }
    static int Exists(const char* name, void*) { return rt_file_exists(name); }
    static int16_t Run(int16_t kind, const char* prog, const char* tail, const char* cmd)
    {
        return RunFlashUtility(kind, prog, tail, cmd);
    }
    static const char* FailureText(int16_t rc) { return FlashFailureText(rc); }
    static void CleanUp(const DosFlags& f) { CleanUpAfterFlash(&f); }
    static void Ending(int) {}
    static int Restart() { RestartMachine(); }
    static int Key()
    {
        fflush(stdout);
        return rt_getkey();
    }
    static void Echo(int key) { putchar(key); }
    static void Beep() { rt_beep(); }
};

}  // namespace

int main(int argc, char** argv)
{
    /* Static: the record's 1452 bytes would not fit the 1.5 KB stack
     * (link.ld). */
    static SetInfo setinfo;
    static Identity newId;
    OnDos dos;
    return RunDosProgram(dos, argc, argv, setinfo, newId);
}
