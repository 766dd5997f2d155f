/* heap.c -- the near heap: first fit over a list of blocks in address order
 *
 * The heap lies above the stack, from __heap_start to the end of the
 * program's 64 KB; everything above `brk` is unused and can be handed back
 * to DOS while a child program runs.
 */
#include <stdlib.h>
#include <string.h>

#include "rt.h"

extern char __heap_start[];

struct blk {
    uint16_t size;   /* bytes, header included; a multiple of 4 */
    uint16_t used;
};

static uintptr_t base, brk, limit = 0xFFF0;

static void heap_init(void)
{
    if (base == 0) base = brk = ((uintptr_t)__heap_start + 3) & ~(uintptr_t)3;
}

void* malloc(size_t n)
{
    heap_init();
    if (n > 0xFF00) return NULL;
    uint16_t need = (uint16_t)((n + sizeof(struct blk) + 3) & ~3u);
    for (uintptr_t a = base; a < brk; a += ((struct blk*)a)->size) {
        struct blk* b = (struct blk*)a;
        if (b->used || b->size < need) continue;
        if (b->size - need >= 8) {
            struct blk* rest = (struct blk*)(a + need);
            rest->size = b->size - need;
            rest->used = 0;
            b->size = need;
        }
        b->used = 1;
        return b + 1;
    }
    if (brk + need > limit) return NULL;
    struct blk* b = (struct blk*)brk;
    b->size = need;
    b->used = 1;
    brk += need;
    return b + 1;
}

void free(void* p)
{
    if (p == NULL) return;
    ((struct blk*)p - 1)->used = 0;
    uintptr_t last = 0;
    for (uintptr_t a = base; a < brk; a += ((struct blk*)a)->size) {
        struct blk* b = (struct blk*)a;
        if (!b->used) {
            while (a + b->size < brk && !((struct blk*)(a + b->size))->used)
                b->size += ((struct blk*)(a + b->size))->size;
        }
        last = a;
    }
    if (last && !((struct blk*)last)->used) brk = last;
}

void* calloc(size_t n, size_t size)
{
    if (size && n > 0xFF00 / size) return NULL;
    void* p = malloc(n * size);
    if (p) memset(p, 0, n * size);
    return p;
}

uintptr_t rt_heap_top(void)
{
    heap_init();
    return brk;
}

void rt_heap_set_limit(uintptr_t end)
{
    limit = end > 0xFFF0 ? 0xFFF0 : end;
}
