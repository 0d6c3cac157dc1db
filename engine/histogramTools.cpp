/*
 * Reduces a 256-bin histogram to its occupied range, mode, median and moments in three passes over
 * the occupied bins: one for the mode, one for the sums and one for the central moments.
 */
#include "engine/histogramTools.h"

#include <cmath>
#include <cstdint>
#include <limits>

void histogramStatistics(THistogramCounts hist, std::int32_t& N, std::uint8_t& Minimum, std::uint8_t& Maximum,
                         std::uint8_t& Mode, std::uint8_t& Median, double& Mean, double& StandardDeviation,
                         double& Skewness, double& Kurtosis) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();

    // On an empty histogram both scans stop at their bounds, leaving lo 255 and hi 0, so every
    // later loop over lo to hi is skipped.
    int lo = 0;
    while (hist[lo] == 0 && lo < 255) ++lo;
    int hi = 255;
    while (hist[hi] == 0 && hi > 0) --hi;

    int mode = lo;
    std::uint32_t best = hist[lo];
    for (int k = lo; k <= hi; ++k) {
        // Strictly greater keeps the lowest level among equal counts.
        if (hist[k] > best) {
            mode = k;
            best = hist[k];
        }
    }

    // The count is kept in 64 bits so that no sum wraps.
    long long count = 0;
    long double s1 = 0, s2 = 0;
    for (int k = lo; k <= hi; ++k) {
        count += hist[k];
        s1 += static_cast<long double>(k) * hist[k];
        s2 += static_cast<long double>(k) * k * hist[k];
    }
    const long double n = static_cast<long double>(count);

    const double mean = count == 0 ? nan : static_cast<double>(s1 / n);
    double sd = nan;
    double skew = 0;
    double kurt = 0;
    if (count >= 2) {
        // Sample variance from the raw sums, (s2 - mean² · n) / (n - 1); four pixels all at level
        // 50 give 10000 - 10000 = 0.
        sd = static_cast<double>(std::sqrt((s2 - static_cast<long double>(mean) * mean * n) / (n - 1)));
        // Population variance, recovered from the sample one, as the normaliser of the moments.
        const long double v = static_cast<long double>(sd) * sd * (n - 1) / n;
        long double m3 = 0, m4 = 0;
        for (int k = lo; k <= hi; ++k) {
            const long double dev = static_cast<long double>(k) - mean;
            const long double dev2 = dev * dev;
            m3 += dev2 * dev * hist[k];
            m4 += dev2 * dev2 * hist[k];
        }
        m3 /= n;
        m4 /= n;
        if (v == 0) {
            skew = nan;
            kurt = 0;
        } else {
            skew = static_cast<double>(m3 / std::pow(v, 1.5L));
            const double ratio = static_cast<double>(m4 / (v * v));
            kurt = static_cast<double>(static_cast<long double>(ratio) - 3.0L);
        }
    }

    // The median walk: the lowest level at which the running count reaches N div 2.
    int k = lo;
    long long c = 0;
    const long long half = count / 2;
    // Example: one pixel at 10 and three at 20 give half 2; the walk passes 10 with c at 1, climbs
    // the empty bins and stops at 20.
    while (c < half && k < 255) {
        c += hist[k];
        if (c < half) ++k;
    }

    N = count > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                         : static_cast<std::int32_t>(count);
    Minimum = static_cast<std::uint8_t>(lo);
    Maximum = static_cast<std::uint8_t>(hi);
    Mode = static_cast<std::uint8_t>(mode);
    Median = static_cast<std::uint8_t>(k);
    Mean = mean;
    StandardDeviation = sd;
    Skewness = skew;
    Kurtosis = kurt;
}
