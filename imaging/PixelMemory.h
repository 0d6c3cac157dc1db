#pragma once
// Memory for pixel buffers. A photograph's buffer is tens of megabytes; touching it the first
// time in 4 KiB pages costs more than most operations on it, so large blocks are aligned to
// 2 MiB and offered to the kernel for transparent huge pages.

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace imaging {

struct PixelMemoryDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

template <class T>
using PixelBuffer = std::unique_ptr<T[], PixelMemoryDeleter>;

// `count` uninitialised elements of a trivial type; never a null pointer (also for 0).
template <class T>
PixelBuffer<T> allocatePixels(std::size_t count) {
    static_assert(std::is_trivial_v<T>);
    constexpr std::size_t huge = std::size_t{2} << 20;
    if (count > (std::size_t(-1) - huge) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(T);
    void* p = nullptr;
    if (bytes >= huge) {
        const std::size_t rounded = (bytes + huge - 1) / huge * huge;
        p = std::aligned_alloc(huge, rounded);
        if (p) ::madvise(p, rounded, MADV_HUGEPAGE);
    } else {
        p = std::malloc(bytes ? bytes : 1);
    }
    if (!p) throw std::bad_alloc();
    return PixelBuffer<T>(static_cast<T*>(p));
}

} // namespace imaging
