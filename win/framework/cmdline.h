/* cmdline.h -- the text after the program's name in its command line.
 * Plain code: no windows.h, so that host tests build it. */
#ifndef FLASHPACK_CMDLINE_H
#define FLASHPACK_CMDLINE_H

namespace framework {

/* The process's own command line (GetCommandLine) past the program's name,
 * read as the system reads that name: one that begins with a double quote
 * ends at the next double quote (or at the end), any other at the first
 * blank or tab.  So "C:\x\update.exe"/meuf gives "/meuf": the C runtime's
 * split would have taken the switch for part of the name.  Blanks after
 * the name are left to the caller; a null line gives "". */
const char* ArgumentsOf(const char* commandLine);

}  // namespace framework

#endif
