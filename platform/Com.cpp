// The task allocator behind CoTaskMemAlloc / CoTaskMemFree.
#include "platform/Com.h"

#include <cstdlib>
#include <utility>

namespace {
// While this is null, CoTaskMemAlloc takes its memory from malloc.
platform::TaskAllocatorFn allocator = nullptr;
}

void* CoTaskMemAlloc(std::size_t size) { return allocator ? allocator(size) : std::malloc(size); }
void CoTaskMemFree(void* memory) { std::free(memory); }

platform::TaskAllocatorFn platform::SetTaskAllocator(TaskAllocatorFn allocate) {
  // Swaps and returns the old source, so a caller can reinstate it later.
  return std::exchange(allocator, allocate);
}
