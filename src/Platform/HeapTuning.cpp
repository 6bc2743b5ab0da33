#include "Platform/HeapTuning.h"

#include <malloc.h>

namespace pomarel::HeapTuning {

void apply()
{
    // 4 MiB of slack at the top of the heap: small against a desktop app's
    // footprint, and enough for one refresh's short-lived lists.
    mallopt(M_TOP_PAD, 4 << 20);
}

} // namespace pomarel::HeapTuning
