/* main.cpp -- the DOS program: banner, switches, unpacking, checks, flash run */
#include <stdlib.h>
#include <string.h>

#include "dosrt.h"
#include "stages.h"
#include "tables.h"

int main(int argc, char** argv)
{
    DosFlags flags;
    memset(&flags, 0, sizeof flags);
    rt_handlers_install();   /* restored at exit */

    printf("\nflashpack self-extracting BIOS update");
    printf("\nBIOS Flash Tool. Version 1.0.0.5");
    printf("\nPlease wait for 15 seconds ......");

    int stop = 0;
    int r = ParseArguments(argc, argv, &flags, &stop);
    if (r == SW_HELP) {
        printf("%s", kHelpText);
        return 1;
    }
    if (r == SW_INVALID) {
        printf(kMsgInvalidParameter, argv[stop]);
        return 1;
    }

    static SetInfo setinfo;
    static Identity newId;
    SelfExtract(argv[0], &setinfo, &newId);
    StopIfInterrupted();
    ApplyOptionWord(setinfo.dwOption, &flags);
    ApplyIdentityRules(&newId, &flags);
    int16_t meUpdate = CheckMEVersion(&setinfo, &flags);
    StopIfInterrupted();
    return FlashAndFinish(&setinfo, &flags, meUpdate);
}
