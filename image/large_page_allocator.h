// Allocator for the multi-station image's large arrays. A panel of 100 000
// tags holds tens of megabytes of pages, and a host read lands on a random one:
// with 4 kB memory pages nearly every read misses the translation buffer as
// well as the caches. An array of 4 MB or more is therefore placed on 2 MB
// boundaries and offered to the kernel for transparent huge pages, so that one
// translation entry covers 512 times as much of it. Smaller arrays, and
// systems without the offer, take the ordinary allocation; the contents and
// their order are the same either way.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace hdx {

template <typename T>
class LargePageAllocator {
  public:
    using value_type = T;

    LargePageAllocator() noexcept = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U> &) noexcept {}

    T *allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (!Large(bytes)) return static_cast<T *>(::operator new(bytes));
#if defined(__linux__)
        void *p = std::aligned_alloc(kHugePage, Rounded(bytes));
        if (p == nullptr) throw std::bad_alloc();
        // Advice only: where the kernel offers no huge pages the array stays
        // on ordinary ones.
        (void)madvise(p, Rounded(bytes), MADV_HUGEPAGE);
        return static_cast<T *>(p);
#else
        return static_cast<T *>(::operator new(bytes));
#endif
    }

    void deallocate(T *p, std::size_t n) noexcept {
#if defined(__linux__)
        if (Large(n * sizeof(T))) {
            std::free(p);
            return;
        }
#endif
        ::operator delete(p);
        (void)n;
    }

    template <typename U>
    bool operator==(const LargePageAllocator<U> &) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const LargePageAllocator<U> &) const noexcept {
        return false;
    }

  private:
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;
    static constexpr bool Large(std::size_t bytes) {
        return bytes >= 2 * kHugePage;
    }
    static constexpr std::size_t Rounded(std::size_t bytes) {
        return (bytes + kHugePage - 1) / kHugePage * kHugePage;
    }
};

}  // namespace hdx
