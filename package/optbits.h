/* optbits.h -- the option word's bits, for both front ends and pkgtool */
#ifndef FLASHPACK_OPTBITS_H
#define FLASHPACK_OPTBITS_H

/* The switch flags in bit order: flag k stands for option bit k + 2, both in
 * the preset and in the word the Windows program hands on.  X(name) once per
 * flag, so every list of them follows this one. */
#define SWITCH_FLAG_LIST(X)                                                  \
    X(MEUF) X(MEALL) X(FACTORY) X(FORCEIT) X(FORCETYPE) X(NOPAUSE) X(NOREBOOT) \
    X(PASS_N) X(PASS_R) X(K) X(K0) X(K1) X(K2) X(L0) X(L1) X(L2) X(L3) X(DEBUG)

#define SWITCH_FLAG_INDEX(name) FLAG_##name,
enum SwitchFlagIndex { SWITCH_FLAG_LIST(SWITCH_FLAG_INDEX) SWITCH_FLAG_COUNT };
#undef SWITCH_FLAG_INDEX

enum {
    OPTION_REMOVE_FOLDER = 0x1,   /* bit 0: remove the unpacked files after the run */
    OPTION_SHOW_DIALOG = 0x2,     /* bit 1: the Windows dialog is shown */
    OPTION_FLAG_SHIFT = 2,        /* flag k is bit k + 2 */
    /* Flags MEUF..K2 are preset from bits 2..14.  L0..L3 and DEBUG come from
     * switches only; they still take bits 15..19 of the word the Windows
     * program hands its flash utility. */
    SWITCH_PRESET_COUNT = 13,
    OPTION_BIT_COUNT = OPTION_FLAG_SHIFT + SWITCH_FLAG_COUNT
};

/* The option bit of flag k. */
#define OPTION_BIT_OF(k) (1UL << ((k) + OPTION_FLAG_SHIFT))

#endif
