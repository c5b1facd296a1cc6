#pragma once

namespace vexo::platform {

// Hands memory that was freed back to the operating system where the C library keeps it for reuse
// (after a large table was replaced, the process would otherwise stay at its largest size).
void releaseFreedMemory();

} // namespace vexo::platform
