// HeapTuning.h: how the process's heap keeps freed memory.
#pragma once
#include <cstddef>

// Keeps freed heap memory for reuse rather than giving it back to the system
// at once, and serves allocations up to 64 MiB from the heap rather than from
// fresh mappings. On a virtual machine every fresh page costs tens of
// microseconds at its first touch, and a multi-threaded run that gives back
// and maps again its per-shard buffers pays that over and over in every
// thread. Also asks for huge pages under the main heap's next 64 MiB, as
// adviseHugeThreadHeap does for a thread's own. Call once at start-up, before
// any thread starts. Malloc settings the user gave in GLIBC_TUNABLES are left
// as they are.
void keepFreedHeapMemory();

// Asks the kernel to back the whole 2 MiB pages inside [start, start + bytes)
// with huge pages: fewer first-touch faults for large buffers. Only advice:
// without huge pages nothing else changes.
void adviseHugePages(void* start, std::size_t bytes);

// Asks for huge pages under the calling thread's own malloc arena: a worker
// thread's heap otherwise grows one first-touched 4 KiB page at a time, and a
// run on many threads pays those faults in every thread. Call at the start of
// a thread, before it allocates much. Leaves the main heap (see
// keepFreedHeapMemory), and malloc settings the user gave in GLIBC_TUNABLES,
// alone.
void adviseHugeThreadHeap();
