// A GDT file from the practice system, read into its field map.
#include "core/gdt/gdt_utils.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vexo::gdt::parseGdtBytes(vexo::fuzz::bytesOf(data, size));
    return 0;
}
