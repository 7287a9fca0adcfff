// The front end's allocations (the part buffer and the text lines) go through
// one hook, so that a test can refuse memory and reach the out-of-memory exit.
#ifndef VANTO_MEMORY_H
#define VANTO_MEMORY_H

#include <cstddef>

// The allocator in force; starts as std::malloc. What it gives is released
// with std::free; a null result means the memory cannot be had.
extern void *(*front_alloc)(size_t size);

#endif  // VANTO_MEMORY_H
