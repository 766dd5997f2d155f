/* ctype.h -- ASCII character classes (no locales in DOS) */
#ifndef FLASHPACK_RT_CTYPE_H
#define FLASHPACK_RT_CTYPE_H

/* ASCII tests and case changes made from plain range comparisons, with no table to index, so EOF
   and other values outside 0 to 127 are in no class and pass through toupper and tolower
   unchanged. */
static inline int isdigit(int c) { return c >= '0' && c <= '9'; }
static inline int isupper(int c) { return c >= 'A' && c <= 'Z'; }
static inline int islower(int c) { return c >= 'a' && c <= 'z'; }
static inline int isalpha(int c) { return isupper(c) || islower(c); }
static inline int isalnum(int c) { return isalpha(c) || isdigit(c); }
/* Setting bit 0x20 folds 'A' to 'F' (0x41 to 0x46) onto 'a' to 'f'. */
static inline int isxdigit(int c) { return isdigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
static inline int isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static inline int isprint(int c) { return c >= 0x20 && c < 0x7F; }
static inline int toupper(int c) { return islower(c) ? c - 0x20 : c; }
static inline int tolower(int c) { return isupper(c) ? c + 0x20 : c; }

#endif
