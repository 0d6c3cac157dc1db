/*
 * Keeps the layers in a vector with the index of the current one. Every method that takes an index
 * checks it through layer(), which throws EListError, before it changes anything. Loading and
 * saving hand the current bitmap and params to the ImageFileIO functions.
 */
#include "imaging/ImageView.h"

#include "imaging/ImageFileIO.h"
#include "platform/Exceptions.h"

#include <utility>

namespace imaging {

// Starting with one layer makes current_ 0 valid; removeLayer keeps at least one.
ImageView::ImageView() : layers_(1) {}

Layer& ImageView::layer(int index) {
    if (index < 0 || index >= layerCount())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return layers_[static_cast<std::size_t>(index)];
}

const Layer& ImageView::layer(int index) const {
    return const_cast<ImageView*>(this)->layer(index);
}

void ImageView::setCurrentLayer(int index) {
    // Called only for its bounds check, so a bad index throws before current_ changes.
    layer(index);
    current_ = index;
}

int ImageView::addLayer() {
    layers_.emplace_back();
    current_ = layerCount() - 1;
    return current_;
}

void ImageView::removeLayer(int index) {
    layer(index);
    if (layerCount() == 1) throw EListError("The last layer of a view cannot be removed");
    layers_.erase(layers_.begin() + index);
    // The current layer keeps its identity: with three layers and current 2, removing layer 0
    // makes current 1. Removing the current last layer moves current back to the new last one.
    if (current_ > index || current_ >= layerCount()) --current_;
}

void ImageView::copyLayer(int from, int to) {
    if (from == to) {
        layer(from);
        return;
    }
    // The copy is taken before `to` is checked, so an invalid `to` throws and leaves every layer
    // unchanged.
    Layer copy = layer(from);
    layer(to) = std::move(copy);
}

void ImageView::moveLayer(int from, int to) {
    Layer& source = layer(from);
    // Both indexes are checked before the equality test, so a bad index throws even when from
    // equals to.
    Layer& target = layer(to);
    if (from == to) return;
    target.name = source.name;
    target.bitmap = std::move(source.bitmap);
}

void ImageView::loadFromFile(const std::string& path, const FormatSet& formats, const LoadOptions& options) {
    // Results are assigned only after readImageFile returns, so a throw leaves the view unchanged.
    LoadedImage image = readImageFile(path, params, formats, options);
    bitmap() = std::move(image.bitmap);
    params = std::move(image.params);
}

void ImageView::saveToFile(const std::string& path, FileFormat format) {
    if (format == FileFormat::Psd) {
        writePsdFile(path, *this);
        return;
    }
    writeImageFile(path, format, bitmap(), params);
}

void ImageView::saveToFile(const std::string& path) {
    saveToFile(path, formatForExtension(path));
}

void ImageView::refreshExifThumbnail() {
    params.exifThumbnail = makeExifThumbnail(bitmap());
}

} // namespace imaging
