/* block.c -- memory blocks from DOS outside the program's segment */
#include <stdlib.h>

#include "dosrt.h"
#include "rt.h"

/* A small near-heap handle for memory that lies outside the program's segment: seg is the
   paragraph DOS gave, so byte 0 is seg:0, and size is the byte count asked for, the bound to which
   the calls below clip their ranges. */
struct rt_block {
    uint16_t seg;
    uint32_t size;
};

/* A piece starts at offset 0..15 of its segment, so 32 KB more never runs past 64 KB, and its
   length fits 16 bits. */
enum { PIECE = 0x8000 };

uint16_t rt_dos_alloc(uint32_t size)
{
    struct rt_regs r;
    rt_initregs(&r);
    r.ah = 0x48;
    /* DOS counts in 16-byte paragraphs, rounded up: 51,200 bytes ask for 3,200, 51,201 for 3,201. */
    r.bx = (uint16_t)((size + 15) >> 4);
    return rt_dos(&r) < 0 ? 0 : r.ax;
}

void rt_dos_free(uint16_t seg)
{
    struct rt_regs r;
    rt_initregs(&r);
    r.ah = 0x49;
    r.es = seg;
    rt_dos(&r);
}

rt_block* rt_block_alloc(uint32_t size)
{
    /* Up to 0xA0000 bytes the paragraph count is at most 0xA000 and fits BX. */
    if (size == 0 || size > 0xA0000) return NULL;
    rt_block* b = (rt_block*)malloc(sizeof *b);
    if (b == NULL) return NULL;
    if ((b->seg = rt_dos_alloc(size)) == 0) {
        free(b);
        return NULL;
    }
    b->size = size;
    return b;
}

void rt_block_free(rt_block* b)
{
    if (b == NULL) return;
    rt_dos_free(b->seg);
    free(b);
}

/* Keeps [off, off+n) inside the block. */
static uint32_t clamp(const rt_block* b, uint32_t off, uint32_t n)
{
    if (off >= b->size) return 0;
    /* Compared by subtraction, as off + n could wrap past 32 bits. */
    return n > b->size - off ? b->size - off : n;
}

/* Walks [off, off+n) in pieces that each fit one segment from seg:o. */
#define FOR_PIECES(b, off, n, s, o, k)                                          \
    for (uint32_t at_ = (off), end_ = (off) + clamp((b), (off), (n)), k;        \
         at_ < end_ && (k = end_ - at_ > PIECE ? PIECE : end_ - at_,            \
                        s = (uint16_t)((b)->seg + (at_ >> 4)), o = (uint16_t)(at_ & 15), 1); \
         at_ += k)

void rt_block_fill(rt_block* b, uint8_t value, uint32_t n)
{
    uint16_t s, o;
    FOR_PIECES(b, 0, n, s, o, k) rt_far_fill(s, o, value, (uint16_t)k);
}

uint32_t rt_block_sum(const rt_block* b, uint32_t n, uint32_t sum)
{
    uint16_t s, o;
    FOR_PIECES(b, 0, n, s, o, k) sum = rt_far_sum(s, o, (uint16_t)k, sum);
    return sum;
}

void rt_block_get(const rt_block* b, uint32_t off, void* dst, uint32_t n)
{
    uint16_t s, o;
    char* d = (char*)dst;
    /* A range clipped at the block's end leaves the rest of dst untouched. */
    FOR_PIECES(b, off, n, s, o, k) {
        rt_far_get(s, o, d, (uint16_t)k);
        d += k;
    }
}

uint32_t rt_block_find_byte(const rt_block* b, uint32_t from, uint32_t n, uint8_t c)
{
    uint16_t s, o;
    /* n is an end offset here, not a count. */
    if (n > b->size) n = b->size;
    if (from >= n) return n;
    FOR_PIECES(b, from, n - from, s, o, k) {
        uint16_t i = rt_far_find(s, o, (uint16_t)k, c);
        if (i < k) return at_ + i;
    }
    return n;
}

uint32_t rt_block_read(rt_block* b, uint32_t n, FILE* f)
{
    return rt_file_read_far(f, b->seg, 0, clamp(b, 0, n));
}

uint32_t rt_block_write(const rt_block* b, uint32_t n, FILE* f)
{
    return rt_file_write_far(f, b->seg, 0, clamp(b, 0, n));
}
