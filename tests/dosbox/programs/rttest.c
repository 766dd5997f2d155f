/* rttest.c -- checks of the DOS runtime, run in DOSBox by tests/dosbox.
 *
 * RTTEST GROUP [ARGS...]: runs one group of checks, prints a line for every
 * failure ("FAIL ...") and "done GROUP", and exits with the failure count.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dosrt.h"
#include "rt.h"

static int fails;

/* The condition is evaluated once, the message arguments only after it has failed, so an ftell
   among them shows the state after the failing step. Many conditions do the work themselves: &&
   runs their steps from left to right, and a failed step skips the rest. The do-while makes the
   macro one statement, which the unbraced if/else in group_files needs. */
#define CHECK(cond, ...)                                   \
    do {                                                   \
        if (!(cond)) {                                     \
            fails++;                                       \
            printf("FAIL %s:%d: ", __func__, __LINE__);    \
            printf(__VA_ARGS__);                           \
            printf("\n");                                  \
        }                                                  \
    } while (0)

/* The factor 7 alone would repeat every 256 bytes; adding i >> 8 sets neighbouring 256-byte pages
   apart. pat(0) is 0x5A, while pat(256) is (1792 + 1) ^ 0x5A cut to a byte, 0x5B. The whole
   pattern repeats after 65,536 bytes. */
static unsigned char pat(uint32_t i) { return (unsigned char)((i * 7u + (i >> 8)) ^ 0x5A); }

static void write_pattern(const char* name, uint32_t n)
{
    unsigned char chunk[256];
    FILE* f = fopen(name, "wb");
    for (uint32_t at = 0; at < n; at += sizeof chunk) {
        /* The last chunk may be short: for 70,000 bytes it starts at 69,888 and holds 112. */
        uint32_t k = n - at < sizeof chunk ? n - at : sizeof chunk;
        for (uint32_t i = 0; i < k; i++) chunk[i] = pat(at + i);
        fwrite(chunk, 1, k, f);
    }
    fclose(f);
}

/* p[0] is compared with the pattern at file offset `at`, so p can hold a piece from anywhere in
   the file. */
static int is_pattern(const unsigned char* p, uint32_t at, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        if (p[i] != pat(at + i)) return 0;
    return 1;
}

/* Gives -1 for a file that cannot be opened. A log that does not exist yet therefore counts as
   smaller than one a child has just created, even an empty one. */
static long file_size(const char* name)
{
    FILE* f = fopen(name, "rb");
    if (f == NULL) return -1;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fclose(f);
    return n;
}

/* Asking DOS function 48h for FFFFh paragraphs is meant to fail; BX then holds the largest free
   block in paragraphs of 16 bytes. This is the largest single block, not the sum of all free
   memory. */
static uint32_t largest_free(void)
{
    struct rt_regs r;
    rt_initregs(&r);
    r.ah = 0x48;
    r.bx = 0xFFFF;
    rt_dos(&r);
    return (uint32_t)r.bx * 16;
}

/* ---- printf ------------------------------------------------------------- */

static void group_printf(void)
{
    /* Values are stored as long and passed unchanged to %d, %u, %x and %c as well, which relies on
       int and long having the same width. The row that wants 4294967295 for -1 holds that width to
       32 bits. */
    static const struct { const char* fmt; long v; const char* want; } ints[] = {
        {"%d", 0, "0"}, {"%d", -42, "-42"}, {"%5d", 42, "   42"}, {"%-5d|", 42, "42   |"},
        {"%05d", -42, "-0042"}, {"%u", -1, "4294967295"}, {"%x", 0xBEEF, "beef"},
        {"%X", 0xBEEF, "BEEF"}, {"%08lX", 0x1234ABCDL, "1234ABCD"}, {"%04x", 0xA, "000a"},
        {"%ld", -2147483647L - 1, "-2147483648"}, {"%lu", (long)4000000000UL, "4000000000"},
        {"%c", 'Q', "Q"}, {"%3c|", 'Q', "  Q|"}, {"%.3d", 7, "007"}, {"%+d", 5, "+5"},
        {"%2d", 12345, "12345"}, {"%%%d%%", 9, "%9%"},
    };
    static const struct { const char* fmt; const char* s; const char* want; } strs[] = {
        {"%s", "abc", "abc"}, {"%5s|", "ab", "   ab|"}, {"%-5s|", "ab", "ab   |"},
        {"%.2s", "abcdef", "ab"}, {"%-6.3s|", "abcdef", "abc   |"}, {"%.9s", "abc", "abc"},
        {"%s", "", ""}, {"\nThe parameter %s invalid!\n", "/x", "\nThe parameter /x invalid!\n"},
    };
    char buf[64];
    for (unsigned i = 0; i < sizeof ints / sizeof ints[0]; i++) {
        int n = sprintf(buf, ints[i].fmt, ints[i].v);
        /* The return value has to match too: the characters written, without the closing NUL. */
        CHECK(strcmp(buf, ints[i].want) == 0 && n == (int)strlen(ints[i].want),
              "'%s' gave '%s' (%d)", ints[i].fmt, buf, n);
    }
    for (unsigned i = 0; i < sizeof strs / sizeof strs[0]; i++) {
        int n = sprintf(buf, strs[i].fmt, strs[i].s);
        CHECK(strcmp(buf, strs[i].want) == 0 && n == (int)strlen(strs[i].want),
              "'%s' gave '%s' (%d)", strs[i].fmt, buf, n);
    }
    sprintf(buf, "%d.%d.%d.%d %s", 6, 0, 0, 1126, "ok");
    CHECK(strcmp(buf, "6.0.0.1126 ok") == 0, "several arguments gave '%s'", buf);
    memset(buf, '#', sizeof buf);
    /* Five bytes hold four characters and the NUL, yet the result is 8, the length the whole text
       would have had. */
    int n = snprintf(buf, 5, "%s", "abcdefgh");
    CHECK(n == 8 && strcmp(buf, "abcd") == 0, "snprintf cut gave '%s' (%d)", buf, n);
    buf[0] = '#';
    /* With size 0 not even a NUL may be stored, so the '#' must survive while the count is still
       3. */
    n = snprintf(buf, 0, "%d", 123);
    CHECK(n == 3 && buf[0] == '#', "snprintf into 0 bytes wrote or counted wrong (%d)", n);
    /* Console output: LF becomes CR LF; long output passes the 128-byte chunk. */
    char long_text[300];
    memset(long_text, 'L', sizeof long_text - 1);
    long_text[sizeof long_text - 1] = 0;
    n = printf("one\ntwo %s\n", long_text);
    /* 8 characters for "one", the line feed and "two ", 299 for the text and 1 for the last line
       feed. The carriage returns added on the console are not counted. */
    CHECK(n == 8 + 299 + 1, "printf counted %d", n);
    puts("three");
    putchar('4');
    putchar('\n');
}

/* ---- strings, numbers and the heap -------------------------------------- */

static void group_string(void)
{
    /* `used` is how far the end pointer moved: leading blanks and the sign count, so "  -5" uses
       4. Without digits it stays at the start and the value is 0. Base 0 goes by the prefix: 0x1F
       is 31, 017 is 15. */
    static const struct { const char* s; int base; long v; int used; } nums[] = {
        {"123abc", 10, 123, 3}, {"  -5", 10, -5, 4}, {"", 10, 0, 0}, {"x", 10, 0, 0},
        {"0x1F", 16, 31, 4}, {"0x1F", 0, 31, 4}, {"017", 0, 15, 3}, {"+42", 10, 42, 3},
        {"1126\n", 10, 1126, 4},
    };
    for (unsigned i = 0; i < sizeof nums / sizeof nums[0]; i++) {
        char* end;
        long v = strtol(nums[i].s, &end, nums[i].base);
        CHECK(v == nums[i].v && end - nums[i].s == nums[i].used, "strtol('%s', %d) = %ld, %d used",
              nums[i].s, nums[i].base, v, (int)(end - nums[i].s));
    }
    CHECK(atoi("  77x") == 77 && atoi("-0") == 0, "atoi");

    char b[16];
    memset(b, 'z', sizeof b);
    /* n is 5, so two letters and three NULs are written, and the 'z' at index 5 must remain. */
    strncpy(b, "ab", 5);
    CHECK(memcmp(b, "ab\0\0\0z", 6) == 0, "strncpy pads with NULs");
    /* Exactly n characters are copied and no NUL is added; the NUL at index 3 is the one left by
       the padding above. */
    strncpy(b, "abcdef", 3);
    CHECK(memcmp(b, "abc\0", 4) == 0, "strncpy wrote past n");
    strcpy(b, "ab");
    strncat(b, "cdef", 2);
    CHECK(strcmp(b, "abcd") == 0, "strncat '%s'", b);
    strcat(b, "e");
    CHECK(strcmp(b, "abcde") == 0 && strlen(b) == 5 && strnlen(b, 3) == 3 && strnlen(b, 9) == 5, "strcat");
    strcpy(b, "0123456789");
    /* Source and target overlap. Copying upwards from the first byte would read bytes already
       overwritten and give 0101010789. */
    memmove(b + 2, b, 5);
    CHECK(memcmp(b, "0101234789", 10) == 0, "memmove up '%s'", b);
    /* The opposite overlap: five bytes from index 3 move down to 0, which a copy starting at the
       last byte would spoil. */
    memmove(b, b + 3, 5);
    CHECK(memcmp(b, "1234734789", 10) == 0, "memmove down '%s'", b);
    /* Bytes must compare as unsigned: as signed chars 0x80 and 0xFF would be negative and sort
       below the others. */
    CHECK(memcmp("a\x80", "a\x01", 2) > 0 && strcmp("a", "ab") < 0 && strcmp("\xff", "a") > 0, "unsigned compares");
    CHECK(strncmp("/K0x", "/K0", 3) == 0 && strncmp("/K", "/K0", 3) < 0, "strncmp");
    CHECK(strncasecmp("/MeUf", "/meuf", 5) == 0 && strncasecmp("/meuX", "/meuf", 5) != 0, "strncasecmp");
    const char* t = "a/b/c";
    CHECK(strchr(t, '/') == t + 1 && strrchr(t, '/') == t + 3 && strchr(t, 0) == t + 5 &&
          strchr(t, 'x') == NULL && strrchr(t, 'x') == NULL, "strchr/strrchr");
    const char* h = "Ignition Runtime";
    CHECK(strstr(h, "Run") == h + 9 && strstr(h, "") == h && strstr(h, "Rum") == NULL &&
          strstr("ab", "abc") == NULL, "strstr");
}

static void group_heap(void)
{
    enum { N = 40 };
    void* p[N];
    int n = 0;
    while (n < N && (p[n] = malloc(1000)) != NULL) n++;
    /* n below N shows that malloc itself gave up, not that the array was full. The lower limit
       asks for a heap with room for at least 15 such blocks. */
    CHECK(n >= 15 && n < N, "%d blocks of 1000 bytes", n);
    /* Freeing every other block leaves holes that cannot join, since a used block lies between
       them. The 900-byte request below must then land in the first hole, which ties this check to
       an allocator that takes the first fit. */
    for (int i = 0; i < n; i += 2) free(p[i]);
    void* q = malloc(900);
    CHECK(q == p[0], "a freed hole was not reused");
    free(q);
    for (int i = 1; i < n; i += 2) free(p[i]);
    /* All free again: the holes join and the whole heap is one block. */
    void* big = malloc((size_t)(n - 1) * 1000);
    CHECK(big != NULL, "freed blocks did not join");
    free(big);
    /* The product 0x10000 * 0x10000 is 2^32 and wraps to 0 in a 32-bit size_t, so calloc has to
       notice the overflow before it allocates. 300 * 300 does not wrap, but 90,000 bytes are more
       than a segment holds. */
    CHECK(malloc(0xFF01) == NULL && calloc(0x10000, 0x10000) == NULL && calloc(300, 300) == NULL,
          "impossible sizes");
    unsigned char* z = (unsigned char*)calloc(100, 3);
    int zero = z != NULL;
    for (int i = 0; z && i < 300; i++) zero &= z[i] == 0;
    CHECK(zero, "calloc");
    /* Standard C lets malloc(0) return NULL; this runtime is held to distinct pointers that can be
       freed. */
    void* a = malloc(0);
    void* b = malloc(0);
    CHECK(a && b && a != b, "malloc(0)");
    free(a);
    free(b);
    free(z);
    free(NULL);
}

/* ---- files -------------------------------------------------------------- */

static void group_files(void)
{
    static unsigned char buf[3100];   /* the stack is 4 KB */
    FILE* f;

    /* Writes of odd sizes across the stream buffer, read back the same way. */
    f = fopen("T1.BIN", "wb");
    for (uint32_t i = 0; i < 3000; i++) buf[i] = pat(i);
    CHECK(fwrite(buf, 1, 1, f) == 1 && fwrite(buf + 1, 1, 100, f) == 100 &&
          fwrite(buf + 101, 1, 2899, f) == 2899, "short write");
    CHECK(ftell(f) == 3000, "ftell after writes %ld", ftell(f));
    CHECK(fclose(f) == 0, "fclose");
    CHECK(file_size("T1.BIN") == 3000, "size %ld", file_size("T1.BIN"));

    f = fopen("T1.BIN", "rb");
    memset(buf, 0, sizeof buf);
    size_t got = fread(buf, 1, 1, f) + fread(buf + 1, 1, 7, f) + fread(buf + 8, 1, 600, f) +
                 fread(buf + 608, 1, 2392, f);
    CHECK(got == 3000 && is_pattern(buf, 0, 3000), "read back %u bytes", (unsigned)got);
    CHECK(fread(buf, 1, 10, f) == 0 && feof(f), "read at the end");
    CHECK(fread(buf, 4, 3, f) == 0, "items at the end");

    /* Seeks from every origin, and a refused one that moves nothing. */
    CHECK(fseek(f, 1000, SEEK_SET) == 0 && fgetc(f) == pat(1000) && ftell(f) == 1001, "SEEK_SET");
    /* The read above left the stream at 1001, so -501 leads to 500. */
    CHECK(fseek(f, -501, SEEK_CUR) == 0 && ftell(f) == 500 && fgetc(f) == pat(500), "SEEK_CUR");
    CHECK(fseek(f, -1, SEEK_END) == 0 && fgetc(f) == pat(2999) && fgetc(f) == EOF, "SEEK_END");
    /* 10 - 20 would lie before the file's start; the seek must fail and leave both the position
       and the next byte read as they were. */
    CHECK(fseek(f, 10, SEEK_SET) == 0 && fseek(f, -20, SEEK_CUR) != 0 && ftell(f) == 10, "before start");
    CHECK(fgetc(f) == pat(10), "position after a refused seek");
    CHECK(fwrite(buf, 1, 1, f) == 0, "a read-only stream wrote");
    fclose(f);

    /* r+b: writes in place, after a read and after a seek; the size stays. */
    f = fopen("T1.BIN", "r+b");
    CHECK(fread(buf, 1, 10, f) == 10, "r+b read");
    /* Standard C asks for a seek between a read and a write on the same stream; here the runtime
       must manage without. The write has to land at offset 10, where the caller stopped reading,
       however far the buffer has read ahead. */
    CHECK(fwrite("ABCD", 1, 4, f) == 4 && ftell(f) == 14, "write after read at %ld", ftell(f));
    CHECK(fseek(f, 2000, SEEK_SET) == 0 && fwrite("XYZ", 1, 3, f) == 3, "write after seek");
    /* 3,100 bytes are asked for, 100 more than the file has, so a file that had grown would show
       up. */
    CHECK(fseek(f, 0, SEEK_SET) == 0 && fread(buf, 1, 3100, f) == 3000, "r+b read all");
    /* The untouched parts are 0 to 9, 14 to 1999 (1,986 bytes) and 2003 to 2999 (997 bytes). */
    CHECK(memcmp(buf + 10, "ABCD", 4) == 0 && memcmp(buf + 2000, "XYZ", 3) == 0 &&
          is_pattern(buf, 0, 10) && is_pattern(buf + 14, 14, 1986) && is_pattern(buf + 2003, 2003, 997),
          "r+b contents");
    fclose(f);
    CHECK(file_size("T1.BIN") == 3000, "r+b size %ld", file_size("T1.BIN"));

    /* a+b: reads from the start, every write goes to the end. */
    f = fopen("T1.BIN", "a+b");
    CHECK(ftell(f) == 0 && fread(buf, 1, 10, f) == 10 && is_pattern(buf, 0, 10), "a+b read");
    /* The seek to 0 must not matter for the write: it goes to offset 3000 and leaves the position
       at 3004. */
    CHECK(fseek(f, 0, SEEK_SET) == 0 && fwrite("TAIL", 1, 4, f) == 4 && ftell(f) == 3004,
          "a+b write at %ld", ftell(f));
    CHECK(fseek(f, -4, SEEK_END) == 0 && fread(buf, 1, 10, f) == 4 && memcmp(buf, "TAIL", 4) == 0,
          "a+b tail");
    fclose(f);
    /* The old file has to go first, or the open below would not have to create anything. The
       result is ignored because the file may well be missing. */
    remove("NEW.BIN");
    f = fopen("NEW.BIN", "a+b");
    CHECK(f != NULL && fwrite("x", 1, 1, f) == 1, "a+b creates");
    if (f) fclose(f);
    CHECK(file_size("NEW.BIN") == 1, "a+b new size %ld", file_size("NEW.BIN"));

    /* Missing files: nothing opened, nothing created; wb truncates. */
    CHECK(fopen("NOFILE.BIN", "rb") == NULL && fopen("NOFILE.BIN", "r+b") == NULL, "missing opened");
    CHECK(!rt_file_exists("NOFILE.BIN"), "missing file created");
    f = fopen("T1.BIN", "wb");
    fwrite("12345", 1, 5, f);
    fclose(f);
    CHECK(file_size("T1.BIN") == 5, "wb size %ld", file_size("T1.BIN"));

    /* Text reading: CR LF pairs (also across the buffer edge), a lone CR,
     * Ctrl-Z as the end, lines longer than the caller's buffer. */
    f = fopen("T2.TXT", "wb");
    /* 511 letters put the CR at offset 511 and its LF at 512, so the pair is split across a
       512-byte boundary. Read as text, the line is 511 letters and one line feed. */
    memset(buf, 'x', 511);
    fwrite(buf, 1, 511, f);
    /* The letters after \x1A must not be hexadecimal digits, or the compiler would take them into
       the escape. */
    fputs("\r\nab\r\nc\rd\r\nabcdefg\r\nlast\x1Azz", f);
    fclose(f);
    /* `size` is what fgets is given: 5 yields the four letters "abcd", and the next call has to go
       on with "efg". A NULL text marks the long first line, which is checked by its length and its
       end. */
    static const struct { int size; const char* want; } lines[] = {
        {600, NULL}, {64, "ab\n"}, {64, "c\rd\n"}, {5, "abcd"}, {64, "efg\n"}, {64, "last"},
    };
    static char line[600];
    f = fopen("T2.TXT", "r");
    for (unsigned i = 0; i < sizeof lines / sizeof lines[0]; i++) {
        char* r = fgets(line, lines[i].size, f);
        if (lines[i].want == NULL)
            CHECK(r && strlen(line) == 512 && line[510] == 'x' && line[511] == '\n', "long line %u", (unsigned)strlen(line));
        else
            CHECK(r && strcmp(line, lines[i].want) == 0, "line %u: '%s'", i, r ? line : "(none)");
    }
    CHECK(fgets(line, 64, f) == NULL && feof(f), "text after Ctrl-Z");
    fclose(f);

    /* Removal and the search for ordinary files. */
    CHECK(rt_file_exists("T2.TXT") && rt_file_exists("t2.txt"), "exists");
    /* SUBD is not made here; the check tells something only if the caller has set up that folder. */
    CHECK(!rt_file_exists("SUBD"), "a folder counts as a file");
    CHECK(!rt_file_exists("NUL") && !rt_file_exists("CON"), "a device counts as a file");
    CHECK(remove("T2.TXT") == 0 && remove("T2.TXT") != 0 && !rt_file_exists("T2.TXT"), "remove");

    /* Streams run out cleanly and come back when closed. */
    FILE* open_files[FOPEN_MAX];
    int n = 0;
    while (n < FOPEN_MAX && (open_files[n] = fopen("T1.BIN", "rb")) != NULL) n++;
    /* The loop must end because fopen refused, not because the array was full; six streams are the
       least accepted. */
    CHECK(n >= 6 && n < FOPEN_MAX, "%d streams open at once", n);
    while (n > 0) fclose(open_files[--n]);
    f = fopen("T1.BIN", "rb");
    CHECK(f != NULL, "no stream after closing all");
    if (f) fclose(f);
}

/* ---- far blocks --------------------------------------------------------- */

static void group_block(void)
{
    /* BIG is larger than a 64 KB segment but smaller than two BUFs, so the second block read from
       P.BIN comes out short. */
    enum { BIG = 70000, BUF = 51200 };
    unsigned char near_buf[64];
    write_pattern("P.BIN", BIG);

    rt_block* b = rt_block_alloc(BUF);
    CHECK(b != NULL, "alloc %u", BUF);
    if (b == NULL) return;
    rt_block_fill(b, 0xFF, BUF);
    /* The sum is 13,056,000, far beyond 16 bits, so it also shows that the total is kept in 32
       bits. */
    CHECK(rt_block_sum(b, BUF, 0) == 0xFFu * BUF, "sum of 0xFF");
    CHECK(rt_block_sum(b, 3, 5) == 5 + 3 * 0xFFu, "sum carries on from the start value");

    /* A block read goes on where the buffered near reads stopped. */
    FILE* f = fopen("P.BIN", "rb");
    CHECK(fread(near_buf, 1, 10, f) == 10, "near read");
    /* The ten bytes already read shift everything: block byte 0 is file offset 10, and the last 16
       bytes start at file offset BUF - 6. */
    CHECK(rt_block_read(b, BUF, f) == BUF && ftell(f) == BUF + 10, "block read at %ld", ftell(f));
    rt_block_get(b, 0, near_buf, 16);
    CHECK(is_pattern(near_buf, 10, 16), "block start");
    rt_block_get(b, BUF - 16, near_buf, 16);
    CHECK(is_pattern(near_buf, BUF - 6, 16), "block end");
    /* 70,000 - 51,200 - 10 leaves 18,790 bytes. They replace the front of the block, which is the
       part summed below. */
    CHECK(rt_block_read(b, BUF, f) == BIG - BUF - 10 && ftell(f) == BIG, "short block read");
    CHECK(rt_block_read(b, BUF, f) == 0, "block read at the end");
    uint32_t want = 0;
    for (uint32_t i = BUF + 10; i < BIG; i++) want += pat(i);
    CHECK(rt_block_sum(b, BIG - BUF - 10, 0) == want, "sum of what was read");

    /* Byte search: first hit at or after `from`, n when none. */
    fseek(f, 0, SEEK_SET);
    rt_block_read(b, BUF, f);
    /* BUF stands for "not found", the same answer rt_block_find_byte gives for a search up to BUF,
       so the results can be compared directly. */
    uint32_t first = BUF, second = BUF;
    for (uint32_t i = 0; i < BUF; i++)
        if (pat(i) == '$') {
            if (first == BUF) first = i;
            else if (second == BUF) second = i;
        }
    CHECK(first < BUF && rt_block_find_byte(b, 0, BUF, '$') == first, "find from 0");
    CHECK(rt_block_find_byte(b, first + 1, BUF, '$') == second, "find the next");
    /* An empty range gives back its end, and below, a range that ends at the hit does not include
       it. */
    CHECK(rt_block_find_byte(b, first + 1, first + 1, '$') == first + 1, "find in nothing");
    CHECK(rt_block_find_byte(b, 0, first, '$') == first, "find before the hit");
    fclose(f);

    /* Writes through an a+b stream append; the bytes are the block's. */
    remove("W.BIN");
    f = fopen("W.BIN", "a+b");
    CHECK(rt_block_write(b, BUF, f) == BUF && rt_block_write(b, 100, f) == 100, "block write");
    /* Each write takes its bytes from the start of the block. The 16 bytes around the seam are
       thus the end of the block followed by its first 8 bytes again. */
    CHECK(fseek(f, BUF - 8, SEEK_SET) == 0 && fread(near_buf, 1, 16, f) == 16 &&
          is_pattern(near_buf, BUF - 8, 8) && is_pattern(near_buf + 8, 0, 8), "written bytes");
    fclose(f);
    CHECK(file_size("W.BIN") == BUF + 100, "written size %ld", file_size("W.BIN"));
    f = fopen("P.BIN", "rb");
    /* The file has more to give, but the read must stop at the block's own size, with the stream
       right behind the bytes delivered. */
    CHECK(rt_block_read(b, BUF + 1000, f) == BUF && ftell(f) == BUF, "a read past the block");
    fclose(f);

    /* A block larger than a segment. */
    rt_block* big = rt_block_alloc(100000);
    CHECK(big != NULL, "alloc 100000");
    if (big) {
        rt_block_fill(big, 0x5A, 100000);
        CHECK(rt_block_sum(big, 100000, 0) == 0x5Au * 100000, "sum over 64 KB");
        f = fopen("P.BIN", "rb");
        CHECK(rt_block_read(big, 100000, f) == BIG, "read over 64 KB");
        fclose(f);
        /* These 16 bytes run from 65,530 to 65,545 and so cross offset 65,536, where an offset of
           16 bits would wrap. */
        rt_block_get(big, 65530, near_buf, 16);
        CHECK(is_pattern(near_buf, 65530, 16), "bytes across the segment edge");
        /* The file ends at 70,000; the byte after its last one must still be the fill value. */
        rt_block_get(big, BIG - 4, near_buf, 8);
        CHECK(is_pattern(near_buf, BIG - 4, 4) && near_buf[4] == 0x5A, "past what was read");
        rt_block_free(big);
    }
    CHECK(rt_block_alloc(0x9FFFF) == NULL, "more than DOS has");
    uint32_t before = largest_free();
    rt_block_free(b);
    /* The largest block is measured, so the freed memory must also join the free memory beside it. */
    CHECK(largest_free() >= before + BUF, "free gave nothing back");
}

/* ---- file buffers --------------------------------------------------------
 * A file buffers in a far block of 61,440 bytes, or of 256 when DOS has no
 * room for that: reads and writes of the program's sizes across its edges,
 * seeks inside and just outside what it holds. */

enum { FBUF = 61440 };

/* Reads all of `name` in steps of `step` (4096 and 51,200 are the
 * program's) through a far block; 1 when every byte is the pattern's. */
static int read_steps(const char* name, uint32_t size, uint32_t step, rt_block* b)
{
    static unsigned char near_buf[16];
    FILE* f = fopen(name, "rb");
    uint32_t at = 0, got;
    int ok = f != NULL;
    while (ok && (got = rt_block_read(b, step, f)) != 0) {
        /* Reading bytes out one at a time is slow, so each step is sampled at every 997th byte,
           and its last byte is looked at separately below. got is not 0 here, so got - 1 is a
           valid offset. */
        for (uint32_t i = 0; ok && i < got; i += 997) {
            rt_block_get(b, i, near_buf, 1);
            ok = near_buf[0] == pat(at + i);
        }
        rt_block_get(b, got - 1, near_buf, 1);
        ok = ok && near_buf[0] == pat(at + got - 1) && ftell(f) == (long)(at + got);
        at += got;
    }
    if (f) fclose(f);
    /* Comparing the total with the size catches a file that ends too early or too late, even when
       the sampled bytes were right. */
    return ok && at == size;
}

/* Runs the same checks whatever buffer size the streams get; `how` only labels the messages. The
   block must hold the largest step, FBUF + 4096 bytes. */
static void buffer_cases(const char* how, rt_block* b)
{
    /* Sizes just below, at and just above one buffer, then two buffers, then three of the
       program's blocks. The last entry must stay the largest: B.BIN keeps that size for the seeks
       below, which reach offset 122,880. */
    static const uint32_t sizes[] = {FBUF - 1, FBUF, FBUF + 1, 2 * FBUF, 3 * 51200};
    static const uint32_t steps[] = {4096, 51200, FBUF, FBUF + 4096};
    for (unsigned i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
        write_pattern("B.BIN", sizes[i]);
        CHECK(file_size("B.BIN") == (long)sizes[i], "%s: size %lu written", how, (unsigned long)sizes[i]);
        for (unsigned k = 0; k < sizeof steps / sizeof steps[0]; k++)
            CHECK(read_steps("B.BIN", sizes[i], steps[k], b), "%s: %lu bytes read in steps of %lu", how,
                  (unsigned long)sizes[i], (unsigned long)steps[k]);
    }

    /* Seeks: back into the buffer, to its end, past it, across the edge. */
    static const struct { long to; uint32_t n; } seeks[] = {
        {50, 10}, {0, 1}, {FBUF - 10, 20}, {FBUF, 4}, {FBUF + 1, 4}, {4096, 4}, {2 * FBUF - 2, 2}, {100, 3},
    };
    unsigned char near_buf[20];
    FILE* f = fopen("B.BIN", "rb");   /* 3 * 51,200 bytes */
    CHECK(fread(near_buf, 1, 20, f) == 20 && is_pattern(near_buf, 0, 20), "%s: first read", how);
    for (unsigned i = 0; i < sizeof seeks / sizeof seeks[0]; i++) {
        /* Cleared each time, so that bytes left by the seek before cannot pass for a good read. */
        memset(near_buf, 0, sizeof near_buf);
        CHECK(fseek(f, seeks[i].to, SEEK_SET) == 0 && fread(near_buf, 1, seeks[i].n, f) == seeks[i].n &&
              is_pattern(near_buf, (uint32_t)seeks[i].to, seeks[i].n) &&
              ftell(f) == seeks[i].to + (long)seeks[i].n, "%s: seek to %ld", how, seeks[i].to);
    }
    /* The last seek of the table read offsets 100 to 102 and left the stream at 103; this check
       depends on that entry staying last. */
    CHECK(fseek(f, -3, SEEK_CUR) == 0 && fgetc(f) == pat(100), "%s: seek back from the current place", how);
    fclose(f);

    /* r+b: a write where a seek inside the buffer left the stream. */
    f = fopen("B.BIN", "r+b");
    /* The bytes go to offsets 5 and 6, and the read follows with no seek in between, so it must go
       on at 7. */
    CHECK(fread(near_buf, 1, 20, f) == 20 && fseek(f, 5, SEEK_SET) == 0 && fwrite("AB", 1, 2, f) == 2 &&
          fread(near_buf, 1, 3, f) == 3 && is_pattern(near_buf, 7, 3), "%s: write after a seek back", how);
    CHECK(fseek(f, 0, SEEK_SET) == 0 && fread(near_buf, 1, 10, f) == 10 && memcmp(near_buf + 5, "AB", 2) == 0 &&
          is_pattern(near_buf, 0, 5) && is_pattern(near_buf + 7, 7, 3), "%s: the bytes written in place", how);
    fclose(f);

    /* Writes of the program's sizes: whole buffers and a remainder. */
    remove("W.BIN");
    f = fopen("W.BIN", "wb");
    rt_block_fill(b, 0xA5, 51200);
    for (int i = 0; i < 3; i++) rt_block_write(b, 51200, f);
    for (int i = 0; i < 15; i++) fwrite("0123456789", 1, 10, f);
    /* 153,600 bytes of blocks and 150 of text. The file is measured after fclose, so what was
       still in the buffer must have reached the disk by then. */
    CHECK(fclose(f) == 0 && file_size("W.BIN") == 3 * 51200 + 150, "%s: written size %ld", how, file_size("W.BIN"));
    f = fopen("W.BIN", "rb");
    CHECK(fseek(f, 3 * 51200 - 1, SEEK_SET) == 0 && fgetc(f) == 0xA5 && fgetc(f) == '0', "%s: written bytes", how);
    fclose(f);
}

static void group_buffers(void)
{
    /* Allocated before the memory is used up below, and large enough for the longest read step,
       65,536 bytes. */
    rt_block* b = rt_block_alloc(FBUF + 4096);
    CHECK(b != NULL, "alloc");
    if (b == NULL) return;
    buffer_cases("61,440", b);
    /* Leave DOS room for 256-byte buffers only. */
    uint32_t room = largest_free();
    /* Takes the largest free block except for 8 KB. Streams opened from here on find no room for
       61,440 bytes and must fall back to the small buffer. */
    rt_block* eat = room > 8192 ? rt_block_alloc(room - 8192) : NULL;
    CHECK(eat != NULL && largest_free() < FBUF, "room left: %lu", (unsigned long)largest_free());
    buffer_cases("256", b);
    rt_block_free(eat);
    rt_block_free(b);
}

/* ---- child programs ----------------------------------------------------- */

static long log_size(void) { return file_size("FLASHLOG.TXT"); }

static void group_exec(void)
{
    char cmd[200];
    long size = log_size();
    CHECK(rt_spawn("FLASHSTB.EXE", " a  b") == 42, "spawn gives the child's status");
    CHECK(log_size() > size, "the spawned child did not run");
    size = log_size();
    /* The child still exits with 42, but the result is the interpreter's own status, 0. That the
       child ran at all shows only in the log. */
    CHECK(rt_system("FLASHSTB.EXE x") == 0, "system gives the interpreter's status");
    CHECK(log_size() > size, "the child of the interpreter did not run");
    CHECK(rt_spawn("NOSUCH.EXE", "") == RT_EXEC_NOT_FOUND, "a missing program");
    CHECK(rt_spawn("", " x") == -1, "no program");

    /* 123 characters run, 124 do not: system counts the command, spawn the tail. */
    for (int len = 123; len <= 124; len++) {
        strcpy(cmd, "FLASHSTB.EXE ");
        while ((int)strlen(cmd) < len) strcat(cmd, "k");
        size = log_size();
        int rc = rt_system(cmd);
        /* One character too many must be refused before anything starts: the result is -1 and the
           log does not grow. A command cut to fit would show up as a longer log. */
        CHECK(len == 123 ? rc == 0 && log_size() > size : rc == -1 && log_size() == size,
              "system of %d characters gave %d", len, rc);
        strcpy(cmd, " ");
        while ((int)strlen(cmd) < len) strcat(cmd, "t");
        size = log_size();
        rc = rt_spawn("FLASHSTB.EXE", cmd);
        CHECK(len == 123 ? rc == 42 && log_size() > size : rc == -1 && log_size() == size,
              "spawn with a tail of %d characters gave %d", len, rc);
    }

    /* While the child runs, the program keeps only what it uses. */
    FILE* f = fopen("PARENT.TXT", "wb");
    /* Written for a comparison with the "free=" line that the child adds to FLASHLOG.TXT; this
       program does not compare them itself. */
    fprintf(f, "free=%lu\n", (unsigned long)largest_free());
    fclose(f);
    CHECK(rt_spawn("FLASHSTB.EXE", " mem") == 42, "spawn for memory");
    void* p = malloc(20000);
    CHECK(p != NULL, "the heap did not grow back after the child");
    free(p);
}

static void group_nocomspec(void)
{
    long size = log_size();
    /* The caller has to remove COMSPEC from the environment, or the two checks below prove
       nothing. */
    CHECK(getenv("COMSPEC") == NULL, "COMSPEC is set");
    CHECK(rt_system("FLASHSTB.EXE x") == -1 && log_size() == size, "system without COMSPEC");
    /* A direct spawn needs no interpreter, so it must still run the child and return its 42. */
    CHECK(rt_spawn("FLASHSTB.EXE", " x") == 42, "spawn without COMSPEC");
}

/* ---- keys, start-up, waits, BIOS area ----------------------------------- */

static void group_keys(void)
{
    /* Nothing is checked here: the key codes are the result, printed until rt_getkey gives a
       negative value. The beep comes once, right after the first key. */
    int k, beeped = 0;
    printf("keys:");
    while ((k = rt_getkey()) >= 0) {
        printf(" %d", k);
        if (!beeped) {
            rt_beep();
            beeped = 1;
        }
    }
    printf(" end\n");
}

static void group_args(int argc, char** argv)
{
    printf("argv0=[%s]\n", argv[0]);
    for (int i = 1; i < argc; i++) printf("arg=[%s]\n", argv[i]);
    printf("tail=[%s]\n", rt_command_tail());
    CHECK(argv[argc] == NULL, "argv does not end in NULL");
    const char* path = getenv("PATH");
    printf("PATH=[%s]\n", path ? path : "(none)");
    for (const char* const* v = (const char* const[]){"BIG", "HUGE", NULL}; *v; v++) {
        const char* value = getenv(*v);
        /* Prints the length instead of the text; -1 means not set, which keeps it apart from a
           variable that is set but empty. */
        printf("%s=%d\n", *v, value ? (int)strlen(value) : -1);
    }
    /* PAT must not be matched by the PATH entry, so the caller may not set a variable named PAT. */
    CHECK(getenv("PAT") == NULL && getenv("") == NULL, "getenv matched a prefix");
}

static void group_time(void)
{
    uint32_t t0 = rt_ticks();
    rt_sleep_s(1);
    uint32_t t1 = rt_ticks();
    rt_delay_ms(100);
    uint32_t t2 = rt_ticks();
    /* The BIOS clock ticks about 18.2 times a second. The checks set lower limits only, since a
       delay may run long but must not end early. */
    CHECK(t1 - t0 >= 18, "a second took %lu ticks", (unsigned long)(t1 - t0));
    /* 100 ms are about 1.8 ticks, so the delay has to span at least two. */
    CHECK(t2 - t1 >= 2, "100 ms took %lu ticks", (unsigned long)(t2 - t1));
    uint64_t f0 = rt_fine_time();
    rt_delay_ms(10);
    uint64_t f1 = rt_fine_time();
    /* The timer runs at 1,193,182 units a second, which makes 10 ms 11,931.8 units, rounded up
       here. */
    CHECK(f1 - f0 >= 11932, "10 ms took %lu timer units", (unsigned long)(f1 - f0));

    unsigned char a[4], b[2], c[2];
    /* Four bytes from FFFEh are the segment's last two and then its first two, which the two short
       reads fetch separately. */
    rt_bios_read(0xFFFE, a, 4);     /* wraps to the segment's start */
    rt_bios_read(0xFFFE, b, 2);
    rt_bios_read(0, c, 2);
    CHECK(memcmp(a, b, 2) == 0 && memcmp(a + 2, c, 2) == 0, "BIOS read does not wrap");
    /* The processor starts at this address after a reset, and a PC BIOS has a far jump there,
       opcode EAh. */
    rt_bios_read(0xFFF0, a, 1);
    CHECK(a[0] == 0xEA, "no far jump at F000:FFF0 (%02X)", a[0]);
}

/* find NAME: what find-first gives for NAME asked for plain files only
 * (attribute 0) and with hidden, system and read-only ones (27h): the
 * attribute byte found, or "none".  DOSes differ in the first. */
static void group_find(int argc, char** argv)
{
    /* Find-first writes its 43-byte record to the address set with function 1Ah, which must
       therefore be called first. DOS keeps that address after the function returns, so the buffer
       is static. */
    static uint8_t dta[43];
    struct rt_regs r;
    rt_initregs(&r);
    r.ah = 0x1A;
    r.dx = (uint16_t)(uintptr_t)dta;
    rt_dos(&r);
    for (unsigned i = 0; i < 2 && argc > 2; i++) {
        /* 27h is read-only (1), hidden (2), system (4) and archive (20h) together. */
        unsigned attrs = i ? 0x27 : 0;
        rt_initregs(&r);
        r.ah = 0x4E;
        r.cx = (uint16_t)attrs;
        r.dx = (uint16_t)(uintptr_t)argv[2];
        if (rt_dos(&r) == 0) printf("attr%02x=%02x\n", attrs, dta[0x15]);
        else printf("attr%02x=none\n", attrs);
    }
}

int main(int argc, char** argv)
{
    /* Without an argument the empty name matches no group and leads to the usage text and status
       100. */
    const char* g = argc > 1 ? argv[1] : "";
    if (strcmp(g, "printf") == 0) group_printf();
    else if (strcmp(g, "string") == 0) group_string();
    else if (strcmp(g, "heap") == 0) group_heap();
    else if (strcmp(g, "files") == 0) group_files();
    else if (strcmp(g, "block") == 0) group_block();
    else if (strcmp(g, "buffers") == 0) group_buffers();
    else if (strcmp(g, "exec") == 0) group_exec();
    else if (strcmp(g, "nocomspec") == 0) group_nocomspec();
    else if (strcmp(g, "keys") == 0) group_keys();
    else if (strcmp(g, "args") == 0) group_args(argc, argv);
    else if (strcmp(g, "time") == 0) group_time();
    else if (strcmp(g, "restart") == 0) rt_restart();
    else if (strcmp(g, "find") == 0) group_find(argc, argv);
    else {
        printf("usage: RTTEST printf|string|heap|files|block|buffers|exec|nocomspec|keys|args|time|restart|find\n");
        return 100;
    }
    /* Printed once the group has returned, with failures or without, so a missing line tells of a
       run that broke off. */
    printf("done %s\n", g);
    return fails;
}
