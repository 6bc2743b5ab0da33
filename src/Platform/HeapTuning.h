#pragma once

namespace pomarel::HeapTuning {

// Keeps some freed heap memory around instead of handing it back to the
// kernel at once. Every refresh builds and drops lists of a few hundred
// kilobytes; without this, glibc returns that memory each pass and the next
// pass pays for it again in page faults; lists above 128 KiB would be mapped
// and unmapped on every pass. Call once, early in main.
void apply();

} // namespace pomarel::HeapTuning
