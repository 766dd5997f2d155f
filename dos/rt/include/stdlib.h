/* stdlib.h -- heap, exit and environment of the DOS runtime */
#ifndef FLASHPACK_RT_STDLIB_H
#define FLASHPACK_RT_STDLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the heap, process exit, environment and number parsing calls; malloc and calloc give
   NULL for requests above 0xFF00 bytes, and free accepts NULL. */
#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1

void* malloc(size_t n);
/* The product is checked by division first, so it cannot wrap. */
void* calloc(size_t n, size_t size);
void free(void* p);
void exit(int code) __attribute__((noreturn));
int atexit(void (*fn)(void));
char* getenv(const char* name);
int atoi(const char* s);
long atol(const char* s);
long strtol(const char* s, char** end, int base);
unsigned long strtoul(const char* s, char** end, int base);
int abs(int v);

#ifdef __cplusplus
}
#endif

#endif
