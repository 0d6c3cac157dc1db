#pragma once
// The one place where the imaging layer runs work on several threads. An
// operation hands over its row loop as a body that works on a range of rows;
// how many threads share the loop follows from the number of pixels it
// touches, so a small picture runs on the calling thread alone, without any
// thread being started. The helper threads of a large picture's loop start with
// the loop and end with it: none is left running or waiting between loops.

#include <cstddef>
#include <functional>

namespace imaging {

// Pixels that make one thread's share worth the hand-over; a loop over fewer
// than twice this many runs on the calling thread.
inline constexpr std::size_t kPixelsPerThread = std::size_t{1} << 18;

// The number of threads for a loop over `pixels` pixels: 1 up to
// 2 * kPixelsPerThread, then one per kPixelsPerThread, at most one per
// processor that this process may run on.
int threadsForPixels(std::size_t pixels);

// Calls body(begin, end) on consecutive ranges that together cover
// [0, count) once each, on threadsForPixels(pixels) threads (the calling one
// among them), and returns when all ranges are done. Ranges may run in any
// order and at the same time, so a body writes only what belongs to its own
// range (or locks). The first exception that a body throws is thrown here
// once every range that started has ended.
void forEachRowRange(int count, std::size_t pixels, const std::function<void(int begin, int end)>& body);

} // namespace imaging
