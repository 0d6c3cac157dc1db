#include "imaging/JpegInput.h"

#include <unistd.h>

#include <memory>

#include <jpeglib.h>

namespace imaging {

namespace {

// ------------------------------------------------------------------ scan data

// Bytes of a file read forward through pread, a buffer at a time.
class ByteReader {
public:
    explicit ByteReader(int fd) : fd_(fd), buffer_(std::make_unique<unsigned char[]>(kSize)) {}

    // The next byte, or -1 at the end of the file or on a read error.
    int next() {
        if (at_ == length_) {
            const ssize_t n = ::pread(fd_, buffer_.get(), kSize, offset_);
            if (n <= 0) return -1;
            offset_ += n;
            length_ = static_cast<std::size_t>(n);
            at_ = 0;
        }
        return buffer_[at_++];
    }

    bool skip(unsigned count) {
        for (; count > 0; --count)
            if (next() < 0) return false;
        return true;
    }

private:
    static constexpr std::size_t kSize = 1 << 16;
    int fd_;
    off_t offset_ = 0;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t length_ = 0;
    std::size_t at_ = 0;
};

bool isRestartMarker(int code) {
    return code >= JPEG_RST0 && code <= JPEG_RST0 + 7;
}

// A marker code after the fill bytes (0xFF) of its prefix, or -1 at the end.
int markerCode(ByteReader& in) {
    int code = in.next();
    while (code == 0xFF) code = in.next();
    return code;
}

} // namespace

std::uint64_t jpegScanDataBytes(std::FILE* file) {
    ByteReader in(::fileno(file));
    if (in.next() != 0xFF || in.next() != 0xD8) return 0; // the start-of-image marker
    std::uint64_t bytes = 0;
    int code = -2; // a marker code already read, or -2 for none
    for (;;) {
        if (code == -2) {
            int c = in.next();
            while (c >= 0 && c != 0xFF) c = in.next(); // bytes between segments
            code = c < 0 ? -1 : markerCode(in);
        }
        if (code < 0 || code == JPEG_EOI) return bytes;
        const int marker = code;
        code = -2;
        if (marker == 0x00 || marker == 0x01 || isRestartMarker(marker)) continue; // no segment
        const int high = in.next();
        const int low = in.next();
        if (low < 0 || (high << 8 | low) < 2) return bytes;
        if (!in.skip(static_cast<unsigned>((high << 8 | low) - 2))) return bytes;
        if (marker != 0xDA) continue; // a start-of-scan marker begins the data
        // The scan's data runs up to the next marker that is no restart marker.
        for (;;) {
            const int c = in.next();
            if (c < 0) return bytes;
            if (c != 0xFF) {
                ++bytes;
                continue;
            }
            const int next = markerCode(in);
            if (next == 0x00) {
                ++bytes;
            } else if (!isRestartMarker(next)) {
                code = next;
                break;
            }
        }
    }
}

} // namespace imaging
