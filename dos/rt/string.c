/* string.c -- memory, string and number routines */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

/* Works through memory and strings one byte at a time and turns digits into numbers, keeping no
   state between calls. Several routines lean on others: strcat on strlen and strcpy, strstr on
   strncmp, strcasecmp on strncasecmp, and atoi, atol and strtol on strtoul, so a change in one
   reaches its callers. Destination sizes are never checked; the caller must supply the room. */
void* memset(void* d, int c, size_t n)
{
    unsigned char* p = (unsigned char*)d;
    while (n--) *p++ = (unsigned char)c;
    return d;
}

void* memcpy(void* d, const void* s, size_t n)
{
    unsigned char* p = (unsigned char*)d;
    const unsigned char* q = (const unsigned char*)s;
    while (n--) *p++ = *q++;
    return d;
}

void* memmove(void* d, const void* s, size_t n)
{
    unsigned char* p = (unsigned char*)d;
    const unsigned char* q = (const unsigned char*)s;
    /* Overlap decides the direction: with d below s, ascending order reads each byte before it is
       overwritten; otherwise the copy runs from the last byte down. */
    if (p < q) {
        while (n--) *p++ = *q++;
    } else {
        while (n--) p[n] = q[n];
    }
    return d;
}

int memcmp(const void* a, const void* b, size_t n)
{
    const unsigned char* p = (const unsigned char*)a;
    const unsigned char* q = (const unsigned char*)b;
    for (; n--; p++, q++)
        if (*p != *q) return *p - *q;
    return 0;
}

void* memchr(const void* s, int c, size_t n)
{
    const unsigned char* p = (const unsigned char*)s;
    for (; n--; p++)
        if (*p == (unsigned char)c) return (void*)p;
    return NULL;
}

size_t strlen(const char* s)
{
    const char* p = s;
    while (*p) p++;
    return (size_t)(p - s);
}

size_t strnlen(const char* s, size_t n)
{
    size_t i = 0;
    while (i < n && s[i]) i++;
    return i;
}

char* strcpy(char* d, const char* s)
{
    char* p = d;
    while ((*p++ = *s++) != 0) {}
    return d;
}

/* When s has n or more characters, d gets no terminator; a shorter s is padded with zeros up to n. */
char* strncpy(char* d, const char* s, size_t n)
{
    size_t i = 0;
    for (; i < n && s[i]; i++) d[i] = s[i];
    for (; i < n; i++) d[i] = 0;
    return d;
}

char* strcat(char* d, const char* s)
{
    strcpy(d + strlen(d), s);
    return d;
}

/* Up to n characters plus a terminator are written, so d needs room for n + 1 bytes behind its old
   text. */
char* strncat(char* d, const char* s, size_t n)
{
    char* p = d + strlen(d);
    while (n-- && *s) *p++ = *s++;
    *p = 0;
    return d;
}

int strcmp(const char* a, const char* b)
{
    while (*a && *a == *b) a++, b++;
    return (unsigned char)*a - (unsigned char)*b;
}

int strncmp(const char* a, const char* b, size_t n)
{
    for (; n; n--, a++, b++) {
        if (*a != *b) return (unsigned char)*a - (unsigned char)*b;
        if (*a == 0) break;
    }
    return 0;
}

int strncasecmp(const char* a, const char* b, size_t n)
{
    for (; n; n--, a++, b++) {
        int x = tolower((unsigned char)*a), y = tolower((unsigned char)*b);
        if (x != y) return x - y;
        if (x == 0) break;
    }
    return 0;
}

int strcasecmp(const char* a, const char* b)
{
    /* The largest size_t serves as no limit; the terminator ends the comparison. */
    return strncasecmp(a, b, (size_t)-1);
}

char* strchr(const char* s, int c)
{
    for (;; s++) {
        /* Tested before the end check, so that searching for 0 finds the terminator. */
        if (*s == (char)c) return (char*)s;
        if (*s == 0) return NULL;
    }
}

char* strrchr(const char* s, int c)
{
    const char* hit = NULL;
    for (;; s++) {
        if (*s == (char)c) hit = s;
        if (*s == 0) return (char*)hit;
    }
}

char* strstr(const char* h, const char* n)
{
    size_t k = strlen(n);
    for (; *h; h++)
        if (strncmp(h, n, k) == 0) return (char*)h;
    /* Reached with an empty n only if h is empty too; otherwise the first pass has already
       matched. */
    return k == 0 ? (char*)h : NULL;
}

unsigned long strtoul(const char* s, char** end, int base)
{
    const char* p = s;
    unsigned long v = 0;
    int neg = 0, any = 0;
    while (isspace((unsigned char)*p)) p++;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    /* A hex digit must follow the x: "0xg" is read as 0, with end left at the x. */
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] | 0x20) == 'x' && isxdigit((unsigned char)p[2])) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        /* The leading 0 stays in place and counts as a digit, so a lone "0" is a valid number and
           "017" gives 15. */
        base = *p == '0' ? 8 : 10;
    }
    for (;; p++, any = 1) {
        int c = (unsigned char)*p, d;
        if (isdigit(c)) d = c - '0';
        else if (isalpha(c)) d = tolower(c) - 'a' + 10;
        else break;
        if (d >= base) break;
        v = v * (unsigned)base + (unsigned)d;
    }
    /* Without a digit, end goes back to s itself, before any blanks or sign. */
    if (end) *end = (char*)(any ? p : s);
    /* Negation wraps in unsigned arithmetic: "-1" becomes the largest unsigned long, which
       strtol's cast turns into -1. */
    return neg ? 0ul - v : v;
}

long strtol(const char* s, char** end, int base)
{
    return (long)strtoul(s, end, base);
}

long atol(const char* s) { return strtol(s, NULL, 10); }
int atoi(const char* s) { return (int)strtol(s, NULL, 10); }
int abs(int v) { return v < 0 ? -v : v; }
