#include "imaging/JpegInput.h"

#include <unistd.h>

#include <cstring>

#include <jerror.h>
// The entropy decoder's interface (decode_mcu), which the watch wraps.
#include <jpegint.h>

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

// ------------------------------------------------------------------ source

constexpr std::size_t kBufferSize = 1 << 16;

// A complete scan's data ends with the coder's last bytes, which leave off the
// zero bytes of its end; the decoder reads up to three bytes ahead of what it
// decodes, so it may take a few of those zeros while its last blocks that are
// neither plain nor repeated are not yet complete. Of a thousand complete files
// (photographs, drawings, gradients, halftones, every coding) none took more
// than three; a scan cut short takes about as many as were cut off.
constexpr int kZerosOfACompleteScan = 8;

const JOCTET kZero[1] = {0};
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

JpegFileInput& inputOf(j_decompress_ptr cinfo) {
    return *reinterpret_cast<JpegFileInput*>(cinfo->src);
}

void initSource(j_decompress_ptr) {}

void termSource(j_decompress_ptr) {}

boolean fillInputBuffer(j_decompress_ptr cinfo) {
    JpegFileInput& in = inputOf(cinfo);
    if (!in.fileEnded) {
        const std::size_t n = std::fread(in.buffer.get(), 1, kBufferSize, in.file);
        if (n > 0) {
            in.startOfFile = false;
            const int more = std::getc(in.file);
            if (more == EOF)
                in.lastDataRead = true;
            else
                std::ungetc(more, in.file);
            in.pub.next_input_byte = in.buffer.get();
            in.pub.bytes_in_buffer = n;
            return TRUE;
        }
        if (in.startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        in.fileEnded = true;
        in.lastDataRead = true;
        WARNMS(cinfo, JWRN_JPEG_EOF);
    }
    // One more zero than a complete scan takes, so that taking too many shows.
    if (in.decoding && in.zerosGiven <= kZerosOfACompleteScan) {
        ++in.zerosGiven;
        in.pub.next_input_byte = kZero;
        in.pub.bytes_in_buffer = sizeof kZero;
        return TRUE;
    }
    in.pub.next_input_byte = kEndOfImage;
    in.pub.bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr& src = *cinfo->src;
    while (count > static_cast<long>(src.bytes_in_buffer)) {
        count -= static_cast<long>(src.bytes_in_buffer);
        fillInputBuffer(cinfo);
    }
    src.next_input_byte += count;
    src.bytes_in_buffer -= static_cast<std::size_t>(count);
}

// ------------------------------------------------------------------ the watch

void forgetPredictions(JpegFileInput& in) {
    std::memset(in.lastDc, 0, sizeof in.lastDc);
    in.haveLastChange = false;
}

// What decoding the MCU changed in each block: for a scan that codes DC
// values first, the difference from the previous DC of the component (the
// value the coder predicts); otherwise the change of each coefficient.
// Whether the MCU was all that zeros past the end of a complete scan give:
// blocks that change nothing, or the same changes as the MCU before.
bool predictableMcu(j_decompress_ptr cinfo, JpegFileInput& in, JBLOCKROW* blocks, const JBLOCK* before) {
    const bool dcScan = cinfo->Ss == 0 && cinfo->Ah == 0;
    bool unchanged = true;
    bool repeated = in.haveLastChange;
    for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
        const JCOEF* after = blocks[b][0];
        int* change = in.lastChange[b];
        for (int k = 0; k < DCTSIZE2; ++k) {
            int delta = after[k] - before[b][k];
            if (k == 0 && dcScan) {
                int& last = in.lastDc[cinfo->MCU_membership[b]];
                delta = after[0] - last;
                last = after[0];
            }
            unchanged = unchanged && delta == 0;
            repeated = repeated && delta == change[k];
            change[k] = delta;
        }
    }
    in.haveLastChange = true;
    return unchanged || repeated;
}

boolean watchedDecodeMcu(j_decompress_ptr cinfo, JBLOCKROW* blocks) {
    JpegFileInput& in = inputOf(cinfo);
    if (cinfo->input_scan_number != in.scan) {
        in.scan = cinfo->input_scan_number;
        in.mcu = 0;
        forgetPredictions(in);
    } else if (cinfo->restart_interval != 0 && in.mcu % cinfo->restart_interval == 0) {
        // The decoder starts afresh after a restart marker.
        forgetPredictions(in);
    }
    ++in.mcu;
    // Far from the end of the file, only the DC predictions are followed.
    if (!in.lastDataRead) {
        in.decoding = true;
        const boolean done = in.decodeMcu(cinfo, blocks);
        in.decoding = false;
        if (cinfo->Ss == 0 && cinfo->Ah == 0)
            for (int b = 0; b < cinfo->blocks_in_MCU; ++b) in.lastDc[cinfo->MCU_membership[b]] = blocks[b][0][0];
        in.haveLastChange = false;
        return done;
    }
    JBLOCK before[C_MAX_BLOCKS_IN_MCU];
    for (int b = 0; b < cinfo->blocks_in_MCU; ++b) std::memcpy(before[b], blocks[b][0], sizeof(JBLOCK));
    in.decoding = true;
    const boolean done = in.decodeMcu(cinfo, blocks);
    in.decoding = false;
    if (!predictableMcu(cinfo, in, blocks, before) && in.zerosGiven > kZerosOfACompleteScan) {
        cinfo->err->msg_code = JWRN_JPEG_EOF;
        (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
    }
    return done;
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

void attachJpegFileInput(j_decompress_ptr cinfo, JpegFileInput& input, std::FILE* file) {
    input.file = file;
    input.buffer = std::make_unique<JOCTET[]>(kBufferSize);
    input.pub.init_source = initSource;
    input.pub.fill_input_buffer = fillInputBuffer;
    input.pub.skip_input_data = skipInputData;
    input.pub.resync_to_restart = jpeg_resync_to_restart;
    input.pub.term_source = termSource;
    input.pub.bytes_in_buffer = 0;
    input.pub.next_input_byte = nullptr;
    cinfo->src = &input.pub;
}

void watchArithmeticDecoding(j_decompress_ptr cinfo) {
    if (!cinfo->arith_code || cinfo->entropy == nullptr || cinfo->entropy->decode_mcu == watchedDecodeMcu) return;
    inputOf(cinfo).decodeMcu = cinfo->entropy->decode_mcu;
    cinfo->entropy->decode_mcu = watchedDecodeMcu;
}

} // namespace imaging
