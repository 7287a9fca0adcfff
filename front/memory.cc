// The front end's allocation hook, filled with the system allocator.
#include "front/memory.h"

#include <cstdlib>

void *(*front_alloc)(size_t size) = std::malloc;
