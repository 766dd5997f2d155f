// new.cpp -- C++ allocation over the near heap; no exceptions, so a failed
// allocation gives a null pointer.
#include <stddef.h>
#include <stdlib.h>

void* operator new(size_t n) { return malloc(n); }
void* operator new[](size_t n) { return malloc(n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
extern "C" void __cxa_pure_virtual() { exit(3); }
