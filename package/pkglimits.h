/* pkglimits.h -- limits and layouts both front ends and pkgtool hold to */
#ifndef FLASHPACK_PKGLIMITS_H
#define FLASHPACK_PKGLIMITS_H

enum {
    /* The longest command DOS's interpreter runs: its 126-byte command
     * tail less "/C " */
    DOS_COMMAND_MAX = 123,
    /* Entries in each of the DOS program's payload tables: the DOS tools are
     * two files and the image one; pkgtool builds no package with more. */
    DOS_PAYLOAD_MAX = 5,
    /* szBinFile's length in the DOS program's path buffer of 20 bytes,
     * which a DOS short name (8.3) fits. */
    BIN_FILE_MAX = 19,
    /* The Windows program joins each name of its payloads to its staging
     * folder in a path buffer of WIN_PATH_MAX characters, terminator
     * included.  That folder is at its shortest a drive's root (C:\ ) and
     * the run's own folder of WIN_STAGING_NAME_SIZE characters (0$_, 16 hex
     * digits, .tmp and a backslash): a longer name fits on no machine, and
     * the program refuses it before it writes a file. */
    WIN_PATH_MAX = 260,
    /* The random hexadecimal digits in the names of the program's own
     * folders (the extraction folder, WIN_TARGET_PREFIX before them, and
     * the staging folder). */
    WIN_FOLDER_DIGITS = 16,
    WIN_STAGING_NAME_SIZE = 3 + WIN_FOLDER_DIGITS + 5,
    WIN_TOOL_NAME_MAX = WIN_PATH_MAX - 1 - 3 - WIN_STAGING_NAME_SIZE,
    /* An identity text with its terminator; its fields with theirs. */
    IDENTITY_SIZE = 128,
    IDENTITY_FIELD_SIZE = 10,
    IDENTITY_SYSTEM_ID_SIZE = 20,
    /* The ME tools' report: the version stands from this column on, in the
     * line that holds ME_REPORT_KEY, where the tools write it: both front
     * ends read it from there. */
    ME_VERSION_COLUMN = 35,
    /* The largest merged payload both front ends can read: the DOS program
     * addresses its work files with signed 32-bit offsets, and the 32-bit
     * Windows program reads a payload whole into its 2 GB address space.
     * pkgtool inflates no stream beyond it. */
    PAYLOAD_SIZE_MAX = 0x7FFFFFFF
};

/* The extraction folder's name in the TEMP folder: this, WIN_FOLDER_DIGITS
 * random hexadecimal digits and ".tmp". */
#define WIN_TARGET_PREFIX "_"
#define ME_REPORT_KEY "Ignition Runtime Image FW"
/* The Windows ME information tool, looked for in the Windows tools. */
#define ME_TOOL_WIN "MEInfoWin.exe"
/* The DOS ME information tool, as the DOS program's command names it (DOS
 * matches it in any letter case), and that command. */
#define ME_TOOL_DOS "MEinfo.exe"
#define ME_COMMAND_DOS ME_TOOL_DOS " >MeVer.txt"

#endif
