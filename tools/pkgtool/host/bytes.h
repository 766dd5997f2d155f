/* bytes.h -- a file's or a block's bytes, as every room of pkgtool holds them */
#ifndef PKGTOOL_BYTES_H
#define PKGTOOL_BYTES_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

typedef std::vector<uint8_t> Bytes;

/* Bytes held elsewhere (a Bytes, or a file mapped to read: HostFileView),
 * read only; the readers take a package as one.  Whoever gives it keeps
 * the bytes for as long as it is used. */
class ByteView {
public:
    ByteView() = default;
    ByteView(const Bytes& b) : p_(b.data()), n_(b.size()) {}
    ByteView(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    const uint8_t* data() const { return p_; }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    const uint8_t& operator[](size_t i) const { return p_[i]; }
    const uint8_t* begin() const { return p_; }
    const uint8_t* end() const { return p_ + n_; }

private:
    const uint8_t* p_ = nullptr;
    size_t n_ = 0;
};

/* A long pass over a file is done with [p, p+n): where the bytes are a
 * mapped file's, its pages leave the resident set (they come back from the
 * page cache when read again), so a pass holds little of the file at once.
 * Anything else is left as it is. */
void PagesDone(const void* p, size_t n);

/* The step in which the long passes give their pages back. */
enum { PAGES_STEP = 1 << 20 };

#endif
