/*
 * Identifies a file's kind from at most its first kilobyte: kindFromContent opens the path without
 * blocking, accepts only regular files, reads the head once and hands it to kindOfContent, which
 * tests magic numbers in a fixed order. TIFF-structured files get a second look, reading the first
 * directory from the file itself to tell a camera raw from a plain TIFF. Read failures are
 * reported through FileAccess instead of exceptions.
 */
#include "imaging/FileKind.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace imaging {

namespace {

// False whenever fewer than m bytes were read, so a short file never matches a longer magic.
bool startsWith(const std::uint8_t* p, std::size_t n, const char* magic, std::size_t m) {
    return n >= m && std::memcmp(p, magic, m) == 0;
}

// Reads values in either byte order; TIFF headers state theirs as II (little-endian) or MM
// (big-endian).
std::uint16_t get16(const std::uint8_t* p, bool little) {
    return little ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t get32(const std::uint8_t* p, bool little) {
    return little ? (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                     std::uint32_t(p[3]) << 24)
                  : (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                     std::uint32_t(p[3]));
}

// A classic TIFF whose first directory carries the DNG version tag is a
// digital negative, that is a camera raw file.
bool tiffHasDngTag(int fd, const std::uint8_t* head, bool little) {
    // The first directory's offset sits at header bytes 4 to 7; any short read there makes the
    // file count as plain TIFF.
    std::uint32_t ifd = get32(head + 4, little);
    std::uint8_t countBytes[2];
    if (::pread(fd, countBytes, 2, ifd) != 2) return false;
    unsigned count = get16(countBytes, little);
    // The cap of 1000 entries keeps the buffer at most 12000 bytes whatever the file claims.
    if (count == 0 || count > 1000) return false;
    std::vector<std::uint8_t> entries(count * 12u);
    if (::pread(fd, entries.data(), entries.size(), ifd + 2) != static_cast<ssize_t>(entries.size())) return false;
    for (unsigned i = 0; i < count; ++i)
        if (get16(&entries[i * 12u], little) == 50706) return true;
    return false;
}

int kindOfTiff(int fd, const std::uint8_t* p, std::size_t n) {
    bool little = p[0] == 'I';
    // Version 43 marks BigTIFF, whose directory layout differs, so it is not scanned for the tag.
    if (get16(p + 2, little) == 43) return kindTiff;                           // BigTIFF
    if (little && n >= 10 && p[8] == 'C' && p[9] == 'R') return kindCameraRaw; // Canon CR2
    if (tiffHasDngTag(fd, p, little)) return kindCameraRaw;
    return kindTiff;
}

int kindOfContent(int fd, const std::uint8_t* p, std::size_t n) {
    if (n < 4) return kindUnknown;
    if (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return kindJpeg;
    if (startsWith(p, n, "\x89PNG\r\n\x1a\n", 8)) return kindPng;
    if (startsWith(p, n, "GIF87a", 6) || startsWith(p, n, "GIF89a", 6)) return kindGif;
    if (n >= 8 && (startsWith(p, n, "II*\0", 4) || startsWith(p, n, "MM\0*", 4) || startsWith(p, n, "II+\0", 4) ||
                   startsWith(p, n, "MM\0+", 4)))
        return kindOfTiff(fd, p, n);
    // Raw formats that are not plain TIFF.
    if (startsWith(p, n, "IIRO", 4) || startsWith(p, n, "IIRS", 4) || startsWith(p, n, "MMOR", 4) ||
        startsWith(p, n, "IIU\0", 4))
        return kindCameraRaw; // Olympus, Panasonic
    if (n >= 14 && startsWith(p, n, "II", 2) && std::memcmp(p + 6, "HEAPCCDR", 8) == 0)
        return kindCameraRaw; // Canon CRW
    if (startsWith(p, n, "FUJIFILMCCD-RAW", 15) || startsWith(p, n, "\0MRM", 4) || startsWith(p, n, "FOVb", 4))
        return kindCameraRaw; // Fuji, Minolta, Sigma
    // 'BM' alone is too common to trust, so the little-endian header size at offset 14 must also
    // be one of the listed DIB header sizes.
    if (n >= 26 && p[0] == 'B' && p[1] == 'M') {
        std::uint32_t dib = get32(p + 14, true);
        if (dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124) return kindBmp;
    }
    if (n >= 6 && startsWith(p, n, "8BPS", 4) && get16(p + 4, false) == 1) return kindPsd;
    if (n >= 12 && startsWith(p, n, "RIFF", 4) && std::memcmp(p + 8, "AVI ", 4) == 0) return kindAvi;
    if (startsWith(p, n, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16)) return kindWmv;
    if (startsWith(p, n, "\0\0\x01\xBA", 4) || startsWith(p, n, "\0\0\x01\xB3", 4)) return kindMpeg;
    // An ISO media file names its brand in bytes 8 to 11; an unlisted brand returns unknown at
    // once, skipping every check below.
    if (n >= 12 && std::memcmp(p + 4, "ftyp", 4) == 0) {
        std::string brand(reinterpret_cast<const char*>(p + 8), 4);
        if (brand == "crx ") return kindCameraRaw; // Canon CR3
        static const std::set<std::string> video = {"isom", "iso2", "mp41", "mp42", "qt  ", "M4V ",
                                                    "M4VP", "3gp4", "3gp5", "3g2a", "avc1", "dash"};
        if (video.count(brand)) return kindMpeg;
        return kindUnknown;
    }
    // Transport streams repeat the sync byte 0x47 every 188 bytes, so three packets in a row are
    // checked.
    if (n >= 376 && p[0] == 0x47 && p[188] == 0x47 && p[376] == 0x47) return kindMpeg; // transport stream
    if (startsWith(p, n, "%!", 2) || startsWith(p, n, "\xC5\xD0\xD3\xC6", 4)) return kindPostScript;
    // A PDF header may follow some bytes of junk within the first kilobyte.
    std::size_t limit = std::min<std::size_t>(n, 1024);
    // The scan covers the whole head that was read, at most 1024 bytes.
    for (std::size_t i = 0; i + 5 <= limit; ++i)
        if (p[i] == '%' && std::memcmp(p + i, "%PDF-", 5) == 0) return kindPdf;
    return kindUnknown;
}

} // namespace

DetectedKind kindFromContent(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer; such a file is then turned
    // away by the S_ISREG test.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return {kindUnknown, FileAccess::Unreadable};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {kindUnknown, FileAccess::Unreadable};
    if (!S_ISREG(st.st_mode)) return {kindUnknown, FileAccess::NotAFile};
    std::array<std::uint8_t, 1024> head{};
    // A short read is fine because every test checks n; an empty file gives kind 0 with access
    // Read.
    ssize_t n = ::pread(fd.get(), head.data(), head.size(), 0);
    if (n < 0) return {kindUnknown, FileAccess::Unreadable};
    return {kindOfContent(fd.get(), head.data(), static_cast<std::size_t>(n)), FileAccess::Read};
}

} // namespace imaging
