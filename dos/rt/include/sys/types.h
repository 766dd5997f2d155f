/* sys/types.h -- the few types zlib's headers ask for */
#ifndef FLASHPACK_RT_SYS_TYPES_H
#define FLASHPACK_RT_SYS_TYPES_H

#include <stddef.h>

typedef long off_t;
typedef long ssize_t;

#endif
