/* printf.c -- formatted output: %d %i %u %x %X %o %c %s %p %%, with the
 * flags '-', '0', '+', ' ', a width, a precision ('*' for either) and the
 * length letters h, hh, l, z (long and int are both 32 bits here). */
#include <stdio.h>
#include <string.h>

#include "rt.h"

/* Turns a format and its arguments into characters that all pass through one sink, which either
   fills a caller's string or gathers chunks for a stream. The public calls set up a sink, run
   format over it and then finish it: the string gets its terminator, the stream its last partial
   chunk. For a string, len runs on past cap, so the result is the full length the text needed; for
   a stream the total is flushed plus len. */
struct sink {
    char* buf;
    size_t cap;     /* room for characters in buf, 0 for none */
    size_t len;     /* characters produced so far */
    FILE* f;        /* when set, buf is a chunk flushed to f */
    size_t flushed; /* characters already written to f */
};

static void put(struct sink* s, const char* p, size_t n)
{
    while (n--) {
        /* The flush waits for the next character, so a chunk that has just filled stays in buf and
           the caller must write it out after format. */
        if (s->f && s->len == s->cap) {
            fwrite(s->buf, 1, s->cap, s->f);
            s->flushed += s->len;
            s->len = 0;
        }
        if (s->len < s->cap) s->buf[s->len] = *p;
        s->len++;
        p++;
    }
}

static void pad(struct sink* s, char c, int n)
{
    while (n-- > 0) put(s, &c, 1);
}

static void format(struct sink* s, const char* fmt, va_list ap)
{
    for (; *fmt; fmt++) {
        if (*fmt != '%') {
            const char* end = strchr(fmt, '%');
            size_t n = end ? (size_t)(end - fmt) : strlen(fmt);
            put(s, fmt, n);
            /* One short of the run, because the loop's own fmt++ takes the last step. */
            fmt += n - 1;
            continue;
        }
        int left = 0, zero = 0, plus = 0, space = 0, width = 0, prec = -1;
        /* Looks one character ahead, leaving fmt on the last flag. A leading 0 is taken here, so
           %08d gives the zero flag and width 8. */
        for (;; fmt++) {
            char c = fmt[1];
            if (c == '-') left = 1;
            else if (c == '0') zero = 1;
            else if (c == '+') plus = 1;
            else if (c == ' ') space = 1;
            else if (c == '#') {}
            else break;
        }
        fmt++;
        if (*fmt == '*') {
            width = va_arg(ap, int);
            /* A negative width from '*' means left-aligned: -8 acts as the '-' flag with width 8. */
            if (width < 0) { left = 1; width = -width; }
            fmt++;
        } else {
            while (*fmt >= '0' && *fmt <= '9') width = width * 10 + (*fmt++ - '0');
        }
        if (*fmt == '.') {
            fmt++;
            prec = 0;
            if (*fmt == '*') {
                prec = va_arg(ap, int);
                fmt++;
            } else {
                while (*fmt >= '0' && *fmt <= '9') prec = prec * 10 + (*fmt++ - '0');
            }
        }
        while (*fmt == 'h' || *fmt == 'l' || *fmt == 'z') fmt++;

        char num[16];
        const char* text = num;
        int len = 0;
        char sign = 0;
        switch (*fmt) {
        case 'c':
            num[0] = (char)va_arg(ap, int);
            len = 1;
            prec = -1;
            break;
        case 's':
            text = va_arg(ap, const char*);
            if (text == NULL) text = "(null)";
            /* With a precision, strnlen reads no further than prec characters, so the text needs
               no terminator within them. */
            len = (int)(prec >= 0 ? strnlen(text, (size_t)prec) : strlen(text));
            prec = -1;
            break;
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'p': {
            unsigned long v;
            unsigned base = 10;
            const char* digits = "0123456789abcdef";
            if (*fmt == 'd' || *fmt == 'i') {
                long sv = va_arg(ap, long);
                /* Negating as unsigned keeps the lowest long right: -2147483648 becomes
                   2147483648, which a signed negation could not hold. */
                if (sv < 0) { sign = '-'; v = 0ul - (unsigned long)sv; }
                else { v = (unsigned long)sv; sign = plus ? '+' : space ? ' ' : 0; }
            } else {
                v = (*fmt == 'p') ? (unsigned long)(uintptr_t)va_arg(ap, void*) : va_arg(ap, unsigned long);
                if (*fmt == 'x' || *fmt == 'p') base = 16;
                if (*fmt == 'X') { base = 16; digits = "0123456789ABCDEF"; }
                if (*fmt == 'o') base = 8;
            }
            /* Digits come out lowest first, so they are stored backwards from the end of num. The
               longest case, 32 bits in octal, takes 11 of its 16 bytes. */
            char* p = num + sizeof num;
            do { *--p = digits[v % base]; v /= base; } while (v);
            len = (int)(num + sizeof num - p);
            text = p;
            /* An explicit precision of 0 prints the value 0 as no digits at all. */
            if (prec == 0 && len == 1 && *p == '0') len = 0;
            break;
        }
        case '%':
            put(s, "%", 1);
            continue;
        default:
            /* The format ended inside a conversion; going on would step past its terminator. */
            if (*fmt == 0) return;
            put(s, "%", 1);     /* not a conversion: shown as it stands */
            put(s, fmt, 1);
            continue;
        }
        /* For %8.5d and -42, len is 2, digits_pad 3 and total 6, so two spaces go before -00042. */
        int digits_pad = (prec > len) ? prec - len : 0;
        int total = len + digits_pad + (sign != 0);
        if (!left && !(zero && prec < 0)) pad(s, ' ', width - total);
        if (sign) put(s, &sign, 1);
        /* Zeros go after the sign: %05d of -42 gives -0042. A precision turns the zero flag off. */
        if (!left && zero && prec < 0) pad(s, '0', width - total);
        pad(s, '0', digits_pad);
        put(s, text, (size_t)len);
        if (left) pad(s, ' ', width - total);
    }
}

int vsnprintf(char* buf, size_t n, const char* fmt, va_list ap)
{
    struct sink s = {buf, n ? n - 1 : 0, 0, NULL, 0};
    format(&s, fmt, ap);
    /* With n = 4 and the text hello, cap is 3: hel is stored, the terminator goes to buf[3] and 5
       is returned. */
    if (n) buf[s.len < s.cap ? s.len : s.cap] = 0;
    return (int)s.len;
}

int snprintf(char* buf, size_t n, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = vsnprintf(buf, n, fmt, ap);
    va_end(ap);
    return r;
}

int sprintf(char* buf, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = vsnprintf(buf, 0xFFFF, fmt, ap);
    va_end(ap);
    return r;
}

static int vfprintf_(FILE* f, const char* fmt, va_list ap)
{
    /* stdout and stderr have a buffer size of 0, so each fwrite to them goes straight to DOS;
       gathering characters here saves calls. */
    char chunk[128];
    struct sink s = {chunk, sizeof chunk, 0, f, 0};
    format(&s, fmt, ap);
    if (s.len) fwrite(chunk, 1, s.len, f);
    return (int)(s.flushed + s.len);
}

int vprintf(const char* fmt, va_list ap)
{
    return vfprintf_(stdout, fmt, ap);
}

int printf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = vfprintf_(stdout, fmt, ap);
    va_end(ap);
    return r;
}

int fprintf(FILE* f, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = vfprintf_(f, fmt, ap);
    va_end(ap);
    return r;
}

int putchar(int c)
{
    return fputc(c, stdout);
}

int puts(const char* s)
{
    if (fputs(s, stdout) == EOF) return EOF;
    return fputc('\n', stdout) == EOF ? EOF : 0;
}
