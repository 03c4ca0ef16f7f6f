// The processes that load our platform (the script host, the browser bridge, the store tool, the
// tests) sign texts of up to 100 KB call after call, each call with a few buffers of some hundred
// KB. glibc would hand those to the kernel at every free, by unmapping them or trimming the
// heap, and fault them in again at the next call: a fifth of a long text's signing went on page
// faults. Kept on the heap, freed memory serves the next call.
#include <malloc.h>

namespace {

[[gnu::constructor]] void KeepCallBuffersOnTheHeap() {
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
}

}  // namespace
