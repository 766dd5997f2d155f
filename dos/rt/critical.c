/* critical.c -- what the program's critical-error handler answers DOS
 *
 * Plain C without platform calls: the DOS handler (handlers.S) calls it on
 * DOS's behalf, and the host build calls the same entry in tests.
 */
#include "dosrt.h"

static volatile uint8_t critical_error;   /* DOS's error code + 1; 0: none */

/* AH bit 3: "fail" allowed, bit 5: "ignore" allowed.  A failed call gives
 * the program an error it handles; where DOS allows no fail, ignoring keeps
 * the program running to its own checks (a short write, a missing file),
 * where an abort would end it with nothing cleaned up. */
unsigned rt_critical_entry(unsigned ax, unsigned di)
{
    critical_error = (uint8_t)((di & 0xFF) + 1);
    unsigned ah = (ax >> 8) & 0xFF;
    if (ah & 0x08) return RT_CRITICAL_FAIL;
    if (ah & 0x20) return RT_CRITICAL_IGNORE;
    return RT_CRITICAL_FAIL;
}

int rt_critical_seen(void)
{
    return critical_error;
}
