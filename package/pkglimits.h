/* pkglimits.h -- limits and layouts both front ends and pkgtool hold to */
#ifndef FLASHPACK_PKGLIMITS_H
#define FLASHPACK_PKGLIMITS_H

enum {
    /* The longest command DOS's interpreter runs: its 126-byte command
     * tail less "/C " */
    DOS_COMMAND_MAX = 123,
    /* Entries in each of the DOS program's payload tables. */
    DOS_PAYLOAD_MAX = 5,
    /* szBinFile's length in the DOS program's path buffer. */
    BIN_FILE_MAX = 19,
    /* An identity text with its terminator; its fields with theirs. */
    IDENTITY_SIZE = 128,
    IDENTITY_FIELD_SIZE = 10,
    IDENTITY_SYSTEM_ID_SIZE = 20,
    /* The ME tools' report: the version stands from this column on, in the
     * line that holds ME_REPORT_KEY. */
    ME_VERSION_COLUMN = 35
};

#define ME_REPORT_KEY "Ignition Runtime Image FW"

#endif
