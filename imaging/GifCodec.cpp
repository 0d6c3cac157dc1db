/*
 * Decodes only the first image of a GIF with giflib, onto a bitmap the size of the logical screen.
 * The file is first opened with fopen so that an unopenable file gets EFOpenError; every later
 * failure is an EInOutError carrying giflib's message. The record loop remembers the transparent
 * index from graphics control extensions and skips their data. At the first image descriptor it
 * decodes the frame into a buffer in interlace order, checks the frame and screen sizes, paints
 * the background colour, then draws the frame's visible pixels and returns. A file that ends
 * without an image throws.
 */
#include "imaging/GifCodec.h"

#include "imaging/PixelMemory.h"
#include "platform/Exceptions.h"

#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace imaging {

namespace {

// Used as the unique_ptr deleter, so the giflib handle is closed on every return and throw; the
// close error is ignored.
struct GifCloser {
    void operator()(GifFileType* g) const {
        if (g) {
            int error = 0;
            DGifCloseFile(g, &error);
        }
    }
};

} // namespace

DecodedImage readGif(const std::string& path) {
    {
        // This probe separates a file that cannot be opened (errno text) from one that opens but
        // is not a GIF, which DGifOpenFileName reports.
        std::FILE* probe = std::fopen(path.c_str(), "rb");
        if (!probe) throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
        std::fclose(probe);
    }
    auto fail = [&path](const std::string& what) {
        return EInOutError("Cannot read the GIF file \"" + path + "\": " + what);
    };
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpenFileName(path.c_str(), &error));
    if (!gif) throw fail(GifErrorString(error) ? GifErrorString(error) : "not a GIF file");
    GifFileType* g = gif.get();
    auto lastError = [g]() {
        const char* text = GifErrorString(g->Error);
        return std::string(text ? text : "damaged data");
    };
    const int screenW = g->SWidth, screenH = g->SHeight;
    // pictureSizeFault gives a message for a screen size it refuses and null otherwise.
    if (const char* fault = pictureSizeFault(screenW, screenH)) throw fail(fault);

    // -1 matches no palette index, so nothing is transparent unless a graphics control block sets
    // it.
    int transparent = -1;
    GifRecordType record;
    do {
        if (DGifGetRecordType(g, &record) == GIF_ERROR) throw fail(lastError());
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(g, &code, &block) == GIF_ERROR) throw fail(lastError());
            // Per the GIF format, block[0] is the sub-block length, bit 0 of block[1] flags
            // transparency and block[4] is the transparent index; a length of at least 4 keeps
            // block[4] in range. A later control block overrides an earlier one.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1)) transparent = block[4];
            // The remaining sub-blocks must be consumed so the next record type is read at the
            // right place; giflib sets block to null after the last one.
            while (block) {
                if (DGifGetExtensionNext(g, &block) == GIF_ERROR) throw fail(lastError());
            }
        } else if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(g) == GIF_ERROR) throw fail(lastError());
            const GifImageDesc& d = g->Image;
            // A frame's local colour table takes precedence over the global one.
            const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
            if (!map || map->ColorCount <= 0) throw fail("the picture has no colour table");
            if (d.Width <= 0 || d.Height <= 0) throw fail("the frame has no valid size");
            if (!pictureSizeAllowed(static_cast<std::uint64_t>(d.Width), static_cast<std::uint64_t>(d.Height)))
                throw fail("the frame is too large");
            // The frame is decoded first, so that a header claiming far more
            // than the data holds fails before the screen is painted.
            const std::size_t frameW = static_cast<std::size_t>(d.Width);
            const PixelBuffer<GifPixelType> frame =
                allocatePixels<GifPixelType>(frameW * static_cast<std::size_t>(d.Height));
            std::vector<int> order;
            if (d.Interlace) {
                // GIF interlace stores rows 0, 8, 16…, then 4, 12…, then 2, 6…, then 1, 3…; for a
                // height of 5 the order is 0, 4, 2, 1, 3, and each line read goes to its true row.
                static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
                for (int pass = 0; pass < 4; ++pass)
                    for (int y = start[pass]; y < d.Height; y += step[pass]) order.push_back(y);
            } else {
                for (int y = 0; y < d.Height; ++y) order.push_back(y);
            }
            for (int y : order)
                if (DGifGetLine(g, frame.get() + frameW * static_cast<std::size_t>(y), d.Width) == GIF_ERROR)
                    throw fail(lastError());

            // Only this frame is shown; a screen far larger than it would be
            // nothing but background, a few bytes claiming gigabytes.
            const std::uint64_t screenPixels =
                static_cast<std::uint64_t>(screenW) * static_cast<std::uint64_t>(screenH);
            const std::uint64_t framePixels =
                static_cast<std::uint64_t>(d.Width) * static_cast<std::uint64_t>(d.Height);
            // Both conditions must hold: the screen exceeds kUnbackedPixelsAllowed and has over 16
            // times the frame's pixels. For a 100×100 frame, screens above 160,000 pixels fail
            // once they also pass that limit.
            if (screenPixels > kUnbackedPixelsAllowed && screenPixels / 16 > framePixels)
                throw fail("the screen is far larger than its picture");

            DecodedImage result;
            result.bitmap = Bitmap(screenW, screenH);
            Rgb background{255, 255, 255};
            // The background index is used only when it lies inside the global table; otherwise
            // the background is white.
            if (g->SColorMap && g->SBackGroundColor >= 0 && g->SBackGroundColor < g->SColorMap->ColorCount) {
                const GifColorType& c = g->SColorMap->Colors[g->SBackGroundColor];
                background = {c.Red, c.Green, c.Blue};
            }
            result.bitmap.fill(background);
            for (int y = 0; y < d.Height; ++y) {
                int sy = d.Top + y;
                // Top and Left can place parts of the frame off the screen; those rows and columns
                // are skipped.
                if (sy < 0 || sy >= screenH) continue;
                const GifPixelType* line = frame.get() + frameW * static_cast<std::size_t>(y);
                std::uint8_t* out = result.bitmap.row(sy);
                for (int x = 0; x < d.Width; ++x) {
                    int sx = d.Left + x;
                    if (sx < 0 || sx >= screenW) continue;
                    int index = line[x];
                    // Transparent pixels keep the background colour, and so do indexes beyond a
                    // colour table smaller than 256 entries.
                    if (index == transparent || index >= map->ColorCount) continue;
                    const GifColorType& c = map->Colors[index];
                    // The bitmap holds 3 bytes per pixel, in red, green, blue order.
                    std::uint8_t* p = out + 3 * static_cast<std::size_t>(sx);
                    p[0] = c.Red;
                    p[1] = c.Green;
                    p[2] = c.Blue;
                }
            }
            return result;
        }
    } while (record != TERMINATE_RECORD_TYPE);
    throw fail("the file holds no picture");
}

} // namespace imaging
