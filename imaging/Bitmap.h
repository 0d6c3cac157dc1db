/*
 * Holds an owned RGB pixel buffer with its size, and finds pixel (x, y) by offset arithmetic at y
 * * stride + 3 * x. Copies duplicate the pixels into a new buffer, while moves hand the buffer
 * over and leave the source 0 x 0.
 */
#pragma once
// An 8-bit RGB picture: rows stored top to bottom without padding, each pixel
// three bytes in the order red, green, blue.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "imaging/PixelMemory.h"

namespace imaging {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

class Bitmap {
public:
    Bitmap() = default;
    // The pixels of a new bitmap are not initialised.
    Bitmap(int width, int height)
        : width_(width > 0 ? width : 0),
          height_(height > 0 ? height : 0),
          pixels_(allocatePixels<std::uint8_t>(sizeBytes())) {}
    // Every pixel is set to fill once the buffer is allocated; a zero or negative size gives an
    // empty bitmap, on which fill does nothing.
    Bitmap(int width, int height, Rgb fill) : Bitmap(width, height) { this->fill(fill); }

    Bitmap(const Bitmap& other) : Bitmap(other.width_, other.height_) {
        if (sizeBytes()) std::memcpy(pixels_.get(), other.pixels_.get(), sizeBytes());
    }
    Bitmap& operator=(const Bitmap& other) {
        if (this != &other) {
            // Copying first and moving afterwards means a failed allocation leaves this bitmap
            // unchanged.
            Bitmap copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Bitmap(Bitmap&& other) noexcept : width_(other.width_), height_(other.height_), pixels_(std::move(other.pixels_)) {
        other.width_ = other.height_ = 0;
    }
    Bitmap& operator=(Bitmap&& other) noexcept {
        width_ = other.width_;
        height_ = other.height_;
        pixels_ = std::move(other.pixels_);
        other.width_ = other.height_ = 0;
        return *this;
    }

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    // Rows have no padding, so a width of 5 gives a stride of 15 bytes.
    std::size_t stride() const { return static_cast<std::size_t>(width_) * 3; }
    std::size_t sizeBytes() const { return stride() * static_cast<std::size_t>(height_); }

    std::uint8_t* data() { return pixels_.get(); }
    const std::uint8_t* data() const { return pixels_.get(); }
    // y must lie in 0..height-1, and x in 0..width-1 for pixel and setPixel.
    std::uint8_t* row(int y) { return pixels_.get() + stride() * static_cast<std::size_t>(y); }
    const std::uint8_t* row(int y) const { return pixels_.get() + stride() * static_cast<std::size_t>(y); }

    Rgb pixel(int x, int y) const {
        const std::uint8_t* p = row(y) + 3 * static_cast<std::size_t>(x);
        return {p[0], p[1], p[2]};
    }
    void setPixel(int x, int y, Rgb c) {
        std::uint8_t* p = row(y) + 3 * static_cast<std::size_t>(x);
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    void fill(Rgb c) {
        if (empty()) return;
        std::uint8_t* first = row(0);
        // Only the first row is built pixel by pixel; the other rows are copied from it whole.
        for (std::size_t i = 0; i < stride(); i += 3) {
            first[i] = c.r;
            first[i + 1] = c.g;
            first[i + 2] = c.b;
        }
        for (int y = 1; y < height_; ++y) std::memcpy(row(y), first, stride());
    }
    // Empty bitmaps of equal size compare equal without their buffers being touched.
    bool operator==(const Bitmap& o) const {
        return width_ == o.width_ && height_ == o.height_ &&
               (sizeBytes() == 0 || std::memcmp(pixels_.get(), o.pixels_.get(), sizeBytes()) == 0);
    }

private:
    // width_ and height_ must stay declared before pixels_, because the sized constructor calls
    // sizeBytes(), which reads them, to allocate the buffer.
    int width_ = 0;
    int height_ = 0;
    PixelBuffer<std::uint8_t> pixels_;
};

} // namespace imaging
