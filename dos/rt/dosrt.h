/* dosrt.h -- what the DOS program needs of DOS and the PC beyond the C
 * library subset (stdio, string, stdlib) that dos/rt provides under the
 * standard names.
 *
 * Two implementations: dos/rt (the real 16-bit one, through one interrupt
 * call) and dos/hostrt (Linux, for tests).  The DOS program calls nothing of
 * the platform except these and the C subset.
 */
#ifndef FLASHPACK_DOSRT_H
#define FLASHPACK_DOSRT_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One key without echo; obeys a redirected standard input.  -1 when there
 * is no answer to wait for: a redirected input that has ended, or one from
 * a device that is not the console (NUL, a serial line). */
int rt_getkey(void);

/* 500 Hz for 100 ms on the speaker. */
void rt_beep(void);

/* Waits on the BIOS tick count. */
void rt_delay_ms(unsigned ms);
void rt_sleep_s(unsigned s);

/* Whether an ordinary file (not a folder, label or device) of this name
 * exists in the current folder: a directory search that sees hidden,
 * system and read-only files too (DOS versions differ in what a search for
 * attribute 0 shows).  0 when there is none, else RT_FILE_FOUND with the
 * file's RT_ATTR_ bits. */
enum { RT_ATTR_READONLY = 1, RT_ATTR_HIDDEN = 2, RT_ATTR_SYSTEM = 4, RT_ATTR_KEPT = 7, RT_FILE_FOUND = 0x100 };
int rt_file_exists(const char* name);

/* A block of memory outside the program's 64 KB segment, for the
 * 51,200-byte transfer buffers.  Reached only through these calls. */
typedef struct rt_block rt_block;
rt_block* rt_block_alloc(uint32_t size);   /* NULL when there is no room */
void rt_block_free(rt_block* b);
void rt_block_fill(rt_block* b, uint8_t value, uint32_t n);
/* Reads up to n bytes from f (at its position) into the block's start;
 * gives the count read.  rt_block_write writes n bytes; gives the count. */
uint32_t rt_block_read(rt_block* b, uint32_t n, FILE* f);
uint32_t rt_block_write(const rt_block* b, uint32_t n, FILE* f);
/* Adds bytes [0, n) of the block to sum (unsigned, 32-bit). */
uint32_t rt_block_sum(const rt_block* b, uint32_t n, uint32_t sum);
/* Copies n bytes at off in the block to near memory. */
void rt_block_get(const rt_block* b, uint32_t off, void* dst, uint32_t n);
/* Offset of the first byte in [from, n) that equals c, or n. */
uint32_t rt_block_find_byte(const rt_block* b, uint32_t from, uint32_t n, uint8_t c);

/* Runs one command through the interpreter that COMSPEC names, with "/C".
 * A command over 123 characters, or no COMSPEC: -1, nothing runs.
 * Otherwise the interpreter's exit status. */
int rt_system(const char* command);

/* Starts the program file `program` (looked up as given) directly with the
 * command tail `tail`.  Over 123 characters of tail: -1.  A program that
 * cannot be started: DOS's EXEC error, negated (RT_EXEC_...); one that was
 * stopped before it finished: RT_CHILD_BREAK or RT_CHILD_CRITICAL.
 * Otherwise the program's own exit status. */
enum { RT_EXEC_NOT_FOUND = -2, RT_EXEC_NO_PATH = -3, RT_EXEC_DENIED = -5, RT_EXEC_NO_MEMORY = -8,
       RT_EXEC_BAD_FORMAT = -11, RT_CHILD_BREAK = -0x101, RT_CHILD_CRITICAL = -0x102 };
int rt_spawn(const char* program, const char* tail);

/* Copies n bytes of the system BIOS area (segment F000h) from offset off,
 * wrapping inside the 64 KB segment. */
void rt_bios_read(uint16_t off, void* dst, uint16_t n);

/* Warm restart: DOS's buffers and any disk cache written out first (INT 21h
 * AH=0Dh), then the keyboard controller's reset command, then a jump to
 * F000:FFF0.  Does not return. */
void rt_restart(void) __attribute__((noreturn));

/* The program's own Ctrl-C/Ctrl-Break and critical-error handlers, for its
 * whole life but the flash utility's run (that gets DOS's own), restored at
 * exit.  A break only sets a note (rt_break_seen) for the program to act on
 * where it can stop cleanly; a critical error fails the DOS call (the
 * program then takes the call's failure path) and is noted with its code:
 * rt_critical_seen gives DOS's error code + 1, or 0. */
void rt_handlers_install(void);
void rt_handlers_restore(void);
int rt_break_seen(void);
int rt_critical_seen(void);
/* The critical-error handler's answer to DOS for AX and DI as INT 24h gets
 * them (AH: what failed and which answers are allowed; DI: the error). */
enum { RT_CRITICAL_IGNORE = 0, RT_CRITICAL_FAIL = 3 };
unsigned rt_critical_entry(unsigned ax, unsigned di);

/* Free bytes on the current drive (INT 21h AH=36h), and its cluster size in
 * *cluster; 0xFFFFFFFF when DOS does not tell (so nothing is refused). */
uint32_t rt_disk_free(uint32_t* cluster);

/* Note from the runtime: the 16-bit program, its data and its stack share
 * one 64 KB segment with the near heap; the link fails when less heap would
 * be left than the most the engine needs at once (link.ld).  Large buffers
 * belong in far blocks (rt_block_alloc), not on the stack.
 *
 * Added by the runtime: the program's command tail exactly as DOS handed it
 * over (PSP:81h, without the closing CR), for tools that record it. */
const char* rt_command_tail(void);

#ifdef __cplusplus
}
#endif

#endif
