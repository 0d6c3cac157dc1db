#pragma once
// Statistics of one 256-bin histogram.

#include <array>
#include <cstdint>

// Pixel counts per level 0 to 255.
using THistogramCounts = std::array<std::uint32_t, 256>;

// Reduces a histogram to its nine statistics; every output is written on every
// call, and nothing is raised. The outputs are, in order:
//   N                  number of pixels (saturates at 2^31 - 1; the other values
//                      are computed from the true count)
//   Minimum, Maximum   lowest and highest level with pixels (255 and 0 when empty)
//   Mode               level of the largest count; among equal counts the lowest
//   Median             the (N div 2)-th smallest pixel, counted from 1 (Minimum
//                      for fewer than two pixels)
//   Mean               mean level; not-a-number when the histogram is empty
//   StandardDeviation  sample standard deviation (divisor N - 1); not-a-number
//                      for fewer than two pixels
//   Skewness           third central moment over the population variance to the
//                      power 1.5; 0 for fewer than two pixels, not-a-number when
//                      all of two or more pixels lie in one bin
//   Kurtosis           excess kurtosis (fourth central moment over the squared
//                      population variance, minus 3); 0 where undefined
// Sums and moments are computed in extended precision.
void histogramStatistics(THistogramCounts hist, std::int32_t& N, std::uint8_t& Minimum, std::uint8_t& Maximum,
                         std::uint8_t& Mode, std::uint8_t& Median, double& Mean, double& StandardDeviation,
                         double& Skewness, double& Kurtosis);
