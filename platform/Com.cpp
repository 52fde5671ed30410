// The task allocator behind CoTaskMemAlloc / CoTaskMemFree.
#include "platform/Com.h"

#include <cstdlib>

namespace {
platform::TaskAllocatorFn allocator = nullptr;
}

void* CoTaskMemAlloc(std::size_t size) { return allocator ? allocator(size) : std::malloc(size); }
void CoTaskMemFree(void* memory) { std::free(memory); }

void platform::SetTaskAllocator(TaskAllocatorFn allocate) { allocator = allocate; }
