/*
 * Defines malloc and its kin so that each allocating call adds one to a shared counter and then
 * hands the request to glibc. Releases pass straight through uncounted. Nothing resets the total,
 * so a caller reads it before and after its work and takes the difference.
 */
#include "counting_allocator.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

// glibc's own allocator, under the names it exports for exactly this use.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

// Constant-initialised, so it already works for allocations made before main.
std::atomic<uint64_t> allocations{0};

// Relaxed order is enough, since the count guards no other data.
void Count() { allocations.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

namespace zirori::bench {

uint64_t HeapAllocations() { return allocations.load(std::memory_order_relaxed); }

}  // namespace zirori::bench

extern "C" {

void* malloc(std::size_t size) noexcept {
  Count();
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  Count();
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) noexcept {
  Count();
  return __libc_realloc(block, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  Count();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  Count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
  Count();
  void* allocated = __libc_memalign(alignment, size);
  // Failure is told by the return value, with *block left unwritten.
  if (allocated == nullptr) return ENOMEM;
  *block = allocated;
  return 0;
}

void free(void* block) noexcept { __libc_free(block); }

}  // extern "C"
