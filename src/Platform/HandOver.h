#pragma once

#include "Platform/Sanitizers.h"

#ifdef POMAREL_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace pomarel {

// ThreadSanitizer sees the order that locks and atomics give between threads
// only in code built with it, and Qt's library is not: work handed to a pool
// thread through QThreadPool's queue arrives, as far as it can tell, out of
// nowhere, and every read of it looks like a race. These mark such a hand-over
// for it, with an address both threads know as the token. In any other build
// they are nothing.

// On the handing thread, after the last write of what is handed over.
inline void handOver([[maybe_unused]] const void* token)
{
#ifdef POMAREL_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(token));
#endif
}

// On the receiving thread, before the first read of what was handed over.
inline void takeOver([[maybe_unused]] const void* token)
{
#ifdef POMAREL_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(token));
#endif
}

} // namespace pomarel
