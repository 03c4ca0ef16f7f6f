// Linked into every Windows program that tools/wine/wine-run.sh runs: the first line says what the
// program runs as. Wine reports a 32-bit program that it could not load as an empty success, and
// a client of the wrong architecture still reaches the control through the COM surrogate; the
// runner fails a program without this line or with another architecture than the build's.
#include <cstdio>

namespace {

#if defined(__x86_64__)
constexpr char kArch[] = "x86_64";
#elif defined(__i386__)
constexpr char kArch[] = "i686";
#else
#error "a Windows target of ours is x86_64 or i686"
#endif

const bool kPrinted = [] {
  std::printf("arch: %s, %u-byte pointers\n", kArch, static_cast<unsigned>(sizeof(void*)));
  std::fflush(stdout);
  return true;
}();

}  // namespace
