// HeapTuning.h: how the process's heap keeps freed memory.
#pragma once
#include <cstddef>

// Keeps freed heap memory for reuse rather than giving it back to the system
// at once, and serves allocations up to 64 MiB from the heap rather than from
// fresh mappings. On a virtual machine every fresh page costs tens of
// microseconds at its first touch, and a multi-threaded run that gives back
// and maps again its per-shard buffers pays that over and over in every
// thread. Call once at start-up, before any thread starts. Malloc settings the
// user gave in GLIBC_TUNABLES are left as they are.
void keepFreedHeapMemory();

// Asks the kernel to back the whole 2 MiB pages inside [start, start + bytes)
// with huge pages: fewer first-touch faults for large buffers. Only advice:
// without huge pages nothing else changes.
void adviseHugePages(void* start, std::size_t bytes);
