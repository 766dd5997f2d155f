/* stdio.h -- the buffered files and formatted output of the DOS runtime */
#ifndef FLASHPACK_RT_STDIO_H
#define FLASHPACK_RT_STDIO_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares buffered streams over DOS handles and the formatted output built on them. Callers hold
   pointers into a fixed table of streams, so FOPEN_MAX counts stdin, stdout and stderr and leaves
   seven slots for fopen. A stream made by fopen keeps its slot, DOS handle and buffer until
   fclose. */
#define EOF (-1)
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#define BUFSIZ 256
#define FOPEN_MAX 10

/* What a stream knows is in file.c; callers use only the calls below. */
typedef struct rt_file FILE;

extern FILE* const stdin;
extern FILE* const stdout;
extern FILE* const stderr;

/* NULL when the mode does not begin with r, w or a, no slot is free, DOS refuses the name, or no
   buffer can be had. */
FILE* fopen(const char* name, const char* mode);
int fclose(FILE* f);
size_t fread(void* p, size_t size, size_t n, FILE* f);
size_t fwrite(const void* p, size_t size, size_t n, FILE* f);
int fseek(FILE* f, long off, int whence);
long ftell(FILE* f);
int fflush(FILE* f);
int fgetc(FILE* f);
char* fgets(char* s, int n, FILE* f);
int fputc(int c, FILE* f);
int fputs(const char* s, FILE* f);
int feof(FILE* f);
int ferror(FILE* f);
int remove(const char* name);

int printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int fprintf(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int sprintf(char* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int snprintf(char* s, size_t n, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int vsnprintf(char* s, size_t n, const char* fmt, va_list ap);
int vprintf(const char* fmt, va_list ap);
int putchar(int c);
int puts(const char* s);

#define getc(f) fgetc(f)
#define putc(c, f) fputc(c, f)

#ifdef __cplusplus
}
#endif

#endif
