// The process heap's settings (setUpProcessHeap, declared in Runner.h), in a file of their own:
// the heap's test builds this file into a program without the sanitizers, whose allocators
// replace the one these settings are for.
#include <malloc.h>

#include "runner/Runner.h"

namespace runner {
namespace {

// The heap's headroom.
constexpr int kHeapHeadroomBytes = 1 << 20;
// The most arenas the heap keeps, for all threads together.
constexpr int kHeapArenas = 2;

}

void setUpProcessHeap() {
    ::mallopt(M_TOP_PAD, kHeapHeadroomBytes);
    ::mallopt(M_ARENA_MAX, kHeapArenas);
}

}
