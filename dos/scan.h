/* scan.h -- how the DOS program finds the blocks in its own file
 *
 * The scan goes through the file from its first byte.  At each '$' it
 * compares the marker there (bytes past the end count as 0); a block it
 * handles moves the position on: a package block to its length field's
 * offset plus its length (up to the end of the file), the option record
 * to its last byte; the scan then steps one byte further.  It ends once
 * all three blocks have been handled, and looks at nothing from the offset
 * 20 bytes before the end on.  pkgtool runs the same scan over a package
 * to see what the DOS program would see.
 *
 * Source gives the file: NextDollar(pos) is the offset of the first '$' at
 * or after pos (the file's size when there is none), MarkerAt(o) the
 * marker id at o or -1, Handle(id, o) handles the block at o and gives the
 * position it leaves (OptionBlockEnd or PackageBlockEnd).
 */
#ifndef FLASHPACK_SCAN_H
#define FLASHPACK_SCAN_H

#include <stdint.h>

#include "setinfo.h"

static inline uint32_t OptionBlockEnd(uint32_t o)
{
    return o + BLOCK_HEADER_SIZE + SETINFO_SIZE - 1;
}

/* A package block's length as the scan takes it: one past the end of the
 * file (of `size` bytes) copies what the file holds, since the zeros behind
 * it could not finish a stream. */
static inline uint32_t PackageLength(uint32_t o, uint32_t length, uint32_t size)
{
    uint32_t room = size - (o + BLOCK_HEADER_SIZE);
    return length > room ? room : length;
}

/* The length field's offset plus the length PackageLength gave, not the
 * body's end: the step behind it lands on the body's last 3 bytes, where
 * the DOS program has always gone on, and these hold no whole marker. */
static inline uint32_t PackageBlockEnd(uint32_t o, uint32_t length)
{
    return o + MARKER_LEN + length;
}

/* 1 when all three blocks were handled.  A scan that starts at `from`, the
 * offset where one from 0 handled its first block, handles the same blocks:
 * nothing before that offset is a marker it handles. */
template <class Source>
int ScanBlocks(Source& src, uint32_t size, uint32_t from = 0)
{
    int16_t found[MARKER_COUNT] = {0, 0, 0};
    uint32_t pos = from;
    while (pos < size && !(found[0] && found[1] && found[2])) {
        uint32_t o = src.NextDollar(pos);
        /* Even when a handler moved the position there.  No block fits in
         * the last 20 bytes (a 16-byte header and a stream of at least 8),
         * so the stop loses none. */
        if (size >= 20 && o >= size - 20) break;
        if (o >= size) break;
        int id = src.MarkerAt(o);
        if (id < 0) {
            pos = o + 1;
            continue;
        }
        found[id] = 1;
        uint32_t next = src.Handle(id, o);
        pos = next >= size ? size : next + 1;
    }
    return found[0] && found[1] && found[2];
}

#endif
