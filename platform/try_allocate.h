// The allocation our methods make when running out of memory must become one of our codes rather
// than an exception: an array of n bytes, or null when memory runs out (n = 0 gives one byte, so a
// success is never null).
#pragma once

#include <cstddef>
#include <memory>
#include <new>

inline std::unique_ptr<unsigned char[]> TryAllocate(std::size_t n) {
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[n == 0 ? 1 : n]);
}
