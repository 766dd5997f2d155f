/* bytes.h -- a file's or a block's bytes, as every room of pkgtool holds them */
#ifndef PKGTOOL_BYTES_H
#define PKGTOOL_BYTES_H

#include <stdint.h>

#include <vector>

typedef std::vector<uint8_t> Bytes;

#endif
