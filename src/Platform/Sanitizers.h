#pragma once

// Which sanitizer this build runs under, whichever compiler made it: GCC
// defines __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang 14 answers
// only __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define POMAREL_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define POMAREL_THREAD_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(POMAREL_ADDRESS_SANITIZER)
#define POMAREL_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer) && !defined(POMAREL_THREAD_SANITIZER)
#define POMAREL_THREAD_SANITIZER 1
#endif
#endif
