#include "Platform/HeapTuning.h"

#include <malloc.h>

namespace pomarel::HeapTuning {

void apply()
{
    // 4 MiB of slack at the top of the heap: small against a desktop app's
    // footprint, and enough for one refresh's short-lived lists.
    mallopt(M_TOP_PAD, 4 << 20);
    // Setting any of these turns off glibc's own rising threshold for
    // mapping large blocks, which would leave it at 128 KiB: every list
    // above that (a thousand agent rows, a large port list) would be mapped
    // and faulted in afresh on each pass. Blocks up to 16 MiB come from the
    // heap instead.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
}

} // namespace pomarel::HeapTuning
