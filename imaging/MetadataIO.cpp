#include "imaging/MetadataIO.h"

#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace imaging {

struct ParsedExif {
    Exiv2::ExifData data;
};

namespace {

void initExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

// Tags of a TIFF's first directory that describe its own picture layout or
// carry other metadata; they are not part of the EXIF data that travels. Among
// them SGI's matte, data type, image depth and tile depth (0x80E3 to 0x80E6),
// by which libtiff would read the samples of a written TIFF in another way.
bool isTiffStructureTag(std::uint16_t tag) {
    static const std::set<std::uint16_t> tags = {
        0x00FE, 0x00FF, 0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0107, 0x0108, 0x0109, 0x010A, 0x0111,
        0x0115, 0x0116, 0x0117, 0x0118, 0x0119, 0x011C, 0x0122, 0x0123, 0x0124, 0x0125, 0x013D, 0x0140,
        0x0142, 0x0143, 0x0144, 0x0145, 0x014A, 0x014C, 0x0152, 0x0153, 0x0154, 0x0155, 0x0156, 0x015B,
        0x0200, 0x0201, 0x0202, 0x0203, 0x0205, 0x0206, 0x0207, 0x0208, 0x0209, 0x0212, 0x02BC, 0x80E3,
        0x80E4, 0x80E5, 0x80E6, 0x83BB, 0x8649, 0x8773, 0x935C};
    return tags.count(tag) != 0;
}

// Tags of a camera raw file's sensor layout (the TIFF/EP colour filter array)
// and of the digital negative format, DNG 1.0 to 1.7 with CinemaDNG: a written
// picture is no raw file, and a TIFF that kept DNGVersion would pass itself off
// as a digital negative. Other tags that share their number range (cameras
// write their own there, such as Panasonic's titles) travel as any other.
bool isRawLayoutTag(std::uint16_t tag) {
    static const std::set<std::uint16_t> tags = {
        0x828D, // CFARepeatPatternDim
        0x828E, // CFAPattern
        0xC612, // DNGVersion
        0xC613, // DNGBackwardVersion
        0xC614, // UniqueCameraModel
        0xC615, // LocalizedCameraModel
        0xC616, // CFAPlaneColor
        0xC617, // CFALayout
        0xC618, // LinearizationTable
        0xC619, // BlackLevelRepeatDim
        0xC61A, // BlackLevel
        0xC61B, // BlackLevelDeltaH
        0xC61C, // BlackLevelDeltaV
        0xC61D, // WhiteLevel
        0xC61E, // DefaultScale
        0xC61F, // DefaultCropOrigin
        0xC620, // DefaultCropSize
        0xC621, // ColorMatrix1
        0xC622, // ColorMatrix2
        0xC623, // CameraCalibration1
        0xC624, // CameraCalibration2
        0xC625, // ReductionMatrix1
        0xC626, // ReductionMatrix2
        0xC627, // AnalogBalance
        0xC628, // AsShotNeutral
        0xC629, // AsShotWhiteXY
        0xC62A, // BaselineExposure
        0xC62B, // BaselineNoise
        0xC62C, // BaselineSharpness
        0xC62D, // BayerGreenSplit
        0xC62E, // LinearResponseLimit
        0xC62F, // CameraSerialNumber
        0xC630, // LensInfo
        0xC631, // ChromaBlurRadius
        0xC632, // AntiAliasStrength
        0xC633, // ShadowScale
        0xC634, // DNGPrivateData
        0xC635, // MakerNoteSafety
        0xC65A, // CalibrationIlluminant1
        0xC65B, // CalibrationIlluminant2
        0xC65C, // BestQualityScale
        0xC65D, // RawDataUniqueID
        0xC68B, // OriginalRawFileName
        0xC68C, // OriginalRawFileData
        0xC68D, // ActiveArea
        0xC68E, // MaskedAreas
        0xC68F, // AsShotICCProfile
        0xC690, // AsShotPreProfileMatrix
        0xC691, // CurrentICCProfile
        0xC692, // CurrentPreProfileMatrix
        0xC6BF, // ColorimetricReference
        0xC6F3, // CameraCalibrationSignature
        0xC6F4, // ProfileCalibrationSignature
        0xC6F5, // ExtraCameraProfiles
        0xC6F6, // AsShotProfileName
        0xC6F7, // NoiseReductionApplied
        0xC6F8, // ProfileName
        0xC6F9, // ProfileHueSatMapDims
        0xC6FA, // ProfileHueSatMapData1
        0xC6FB, // ProfileHueSatMapData2
        0xC6FC, // ProfileToneCurve
        0xC6FD, // ProfileEmbedPolicy
        0xC6FE, // ProfileCopyright
        0xC714, // ForwardMatrix1
        0xC715, // ForwardMatrix2
        0xC716, // PreviewApplicationName
        0xC717, // PreviewApplicationVersion
        0xC718, // PreviewSettingsName
        0xC719, // PreviewSettingsDigest
        0xC71A, // PreviewColorSpace
        0xC71B, // PreviewDateTime
        0xC71C, // RawImageDigest
        0xC71D, // OriginalRawFileDigest
        0xC71E, // SubTileBlockSize
        0xC71F, // RowInterleaveFactor
        0xC725, // ProfileLookTableDims
        0xC726, // ProfileLookTableData
        0xC740, // OpcodeList1
        0xC741, // OpcodeList2
        0xC74E, // OpcodeList3
        0xC761, // NoiseProfile
        0xC763, // TimeCodes
        0xC764, // FrameRate
        0xC772, // TStop
        0xC789, // ReelName
        0xC791, // OriginalDefaultFinalSize
        0xC792, // OriginalBestQualityFinalSize
        0xC793, // OriginalDefaultCropSize
        0xC7A1, // CameraLabel
        0xC7A3, // ProfileHueSatMapEncoding
        0xC7A4, // ProfileLookTableEncoding
        0xC7A5, // BaselineExposureOffset
        0xC7A6, // DefaultBlackRender
        0xC7A7, // NewRawImageDigest
        0xC7A8, // RawToPreviewGain
        0xC7B5, // DefaultUserCrop
        0xC7E9, // DepthFormat
        0xC7EA, // DepthNear
        0xC7EB, // DepthFar
        0xC7EC, // DepthUnits
        0xC7ED, // DepthMeasureType
        0xC7EE, // EnhanceParams
        0xCD2D, // ProfileGainTableMap
        0xCD2E, // SemanticName
        0xCD30, // SemanticInstanceID
        0xCD31, // CalibrationIlluminant3
        0xCD32, // CameraCalibration3
        0xCD33, // ColorMatrix3
        0xCD34, // ForwardMatrix3
        0xCD35, // IlluminantData1
        0xCD36, // IlluminantData2
        0xCD37, // IlluminantData3
        0xCD38, // MaskSubArea
        0xCD39, // ProfileHueSatMapData3
        0xCD3A, // ReductionMatrix3
        0xCD3B, // RGBTables, as early readers number it
        0xCD3F, // RGBTables
        0xCD40, // ProfileGainTableMap2
        0xCD43, // ColumnInterleaveFactor
        0xCD44, // ImageSequenceInfo
        0xCD46, // ImageStats
        0xCD47, // ProfileDynamicRange
        0xCD48, // ProfileGroupName
        0xCD49, // JXLDistance
        0xCD4A, // JXLEffort
        0xCD4B, // JXLDecodeSpeed
    };
    return tags.count(tag) != 0;
}

bool keepDatum(const Exiv2::Exifdatum& d) {
    const std::string group = d.groupName();
    // An entry without a value says nothing, and in a TIFF's first directory
    // libtiff refuses the whole file for it.
    if (group == "Image") return d.count() > 0 && !isTiffStructureTag(d.tag()) && !isRawLayoutTag(d.tag());
    if (group.rfind("SubImage", 0) == 0 || group.rfind("Image", 0) == 0 || group == "Thumbnail") return false;
    return true;
}

std::string encodeExif(const Exiv2::ExifData& data) {
    if (data.empty()) return {};
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data);
    return std::string(blob.begin(), blob.end());
}

bool decodeExif(Exiv2::ExifData& data, const std::string& block) {
    if (block.empty()) return false;
    try {
        Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(block.data()),
                                  static_cast<std::uint32_t>(block.size()));
        return true;
    } catch (const Exiv2::AnyError&) {
        data.clear();
        return false;
    }
}

long longValue(const Exiv2::ExifData& data, const char* key) {
    auto it = data.findKey(Exiv2::ExifKey(key));
    if (it == data.end() || it->count() == 0) return 0;
    return it->toLong();
}

int rationalDpi(const Exiv2::ExifData& data, const char* key, long unit) {
    auto it = data.findKey(Exiv2::ExifKey(key));
    if (it == data.end() || it->count() == 0) return 0;
    Exiv2::Rational r = it->toRational();
    if (r.second == 0 || r.first <= 0) return 0;
    double v = static_cast<double>(r.first) / r.second;
    if (unit == 3) v *= 2.54;
    if (!(v > 0) || v > 1e6) return 0; // not a resolution that any picture has
    return static_cast<int>(v + 0.5);
}

// An orientation as the EXIF standard has it: one whole number from 1 to 8.
// Anything else (0, 9, a text, a fraction, several numbers) names no known
// turn: 0.
int validOrientation(const Exiv2::Exifdatum& d) {
    switch (d.typeId()) {
        case Exiv2::unsignedByte:
        case Exiv2::unsignedShort:
        case Exiv2::unsignedLong:
        case Exiv2::signedShort:
        case Exiv2::signedLong:
            break;
        default:
            return 0;
    }
    if (d.count() != 1) return 0;
    const long value = d.toLong();
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
}

FileMetadata fromExifData(Exiv2::ExifData data) {
    FileMetadata m;
    if (data.empty()) return m;
    auto orientation = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (orientation != data.end()) {
        m.orientation = validOrientation(*orientation);
        // An orientation that names no known turn counts as upright and is kept
        // as 1: written as it came, it would leave the picture to each reader's
        // guess, and libtiff refuses a TIFF that carries it.
        if (m.orientation == 0) {
            *orientation = static_cast<std::uint16_t>(1);
            m.orientation = 1;
        }
    }
    auto software = data.findKey(Exiv2::ExifKey("Exif.Image.Software"));
    if (software != data.end()) m.exifSoftware = software->toString();
    long unit = longValue(data, "Exif.Image.ResolutionUnit");
    if (unit == 0) unit = 2;
    m.dpiX = rationalDpi(data, "Exif.Image.XResolution", unit);
    m.dpiY = rationalDpi(data, "Exif.Image.YResolution", unit);
    try {
        Exiv2::ExifThumbC thumb(data);
        if (std::string(thumb.mimeType()) == "image/jpeg") {
            Exiv2::DataBuf buf = thumb.copy();
            if (buf.size_ > 0) m.exifThumbnail.assign(reinterpret_cast<const char*>(buf.pData_), buf.size_);
        }
    } catch (const Exiv2::AnyError&) {}
    Exiv2::ExifThumb(data).erase();
    for (auto it = data.begin(); it != data.end();) {
        if (keepDatum(*it))
            ++it;
        else
            it = data.erase(it);
    }
    // Kept parsed: the writer encodes it once, with what it adds.
    if (!data.empty()) m.exifParsed = std::make_shared<const ParsedExif>(ParsedExif{std::move(data)});
    return m;
}

bool hasExif(const IOParams& params) {
    return params.exifParsed ? !params.exifParsed->data.empty() : !params.exif.empty();
}

// A copy of the EXIF data of the parameters, to be added to and encoded.
Exiv2::ExifData exifDataOf(const IOParams& params) {
    if (params.exifParsed) return params.exifParsed->data;
    Exiv2::ExifData data;
    decodeExif(data, params.exif);
    return data;
}

// ---------------------------------------------------------------- JPEG segments

struct Segment {
    unsigned char marker = 0;
    std::string payload; // without the marker and the length
};

struct ParsedJpeg {
    std::vector<Segment> head; // the segments between SOI and SOS
    std::string rest;          // from the SOS marker to the end
    int width = 0;
    int height = 0;
};

unsigned be16(const std::string& s, std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(s[at]) << 8 | static_cast<unsigned char>(s[at + 1]));
}

ParsedJpeg parseJpeg(const std::string& bytes, const std::string& path) {
    auto bad = [&path]() { return EInOutError("Not a valid JPEG file: \"" + path + "\""); };
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xD8)
        throw bad();
    ParsedJpeg jpeg;
    std::size_t pos = 2;
    for (;;) {
        if (pos >= bytes.size() || static_cast<unsigned char>(bytes[pos]) != 0xFF) throw bad();
        while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) == 0xFF) ++pos;
        if (pos >= bytes.size()) throw bad();
        unsigned char marker = static_cast<unsigned char>(bytes[pos]);
        std::size_t start = pos - 1;
        ++pos;
        if (marker == 0xDA || marker == 0xD9) {
            jpeg.rest = bytes.substr(start);
            break;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            jpeg.head.push_back({marker, std::string()});
            continue;
        }
        if (pos + 2 > bytes.size()) throw bad();
        unsigned length = be16(bytes, pos);
        if (length < 2 || pos + length > bytes.size()) throw bad();
        Segment segment{marker, bytes.substr(pos + 2, length - 2)};
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
            segment.payload.size() >= 5) {
            jpeg.height = static_cast<int>(be16(segment.payload, 1));
            jpeg.width = static_cast<int>(be16(segment.payload, 3));
        }
        jpeg.head.push_back(std::move(segment));
        pos += length;
    }
    return jpeg;
}

std::string assembleJpeg(const ParsedJpeg& jpeg) {
    std::string out("\xFF\xD8", 2);
    for (const Segment& s : jpeg.head) {
        out += '\xFF';
        out += static_cast<char>(s.marker);
        if (s.marker == 0x01 || (s.marker >= 0xD0 && s.marker <= 0xD7)) continue;
        std::size_t length = s.payload.size() + 2;
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length & 0xFF);
        out += s.payload;
    }
    out += jpeg.rest;
    return out;
}

const std::string kExifHeader("Exif\0\0", 6);
const std::string kPhotoshopHeader("Photoshop 3.0\0", 14);

bool isExifSegment(const Segment& s) {
    return s.marker == 0xE1 && s.payload.rfind(kExifHeader, 0) == 0;
}
bool isPhotoshopSegment(const Segment& s) {
    return s.marker == 0xED && s.payload.rfind(kPhotoshopHeader, 0) == 0;
}

// Where a new metadata segment goes: after the leading APP0 segments.
std::size_t insertPosition(const ParsedJpeg& jpeg) {
    std::size_t i = 0;
    while (i < jpeg.head.size() && jpeg.head[i].marker == 0xE0) ++i;
    return i;
}

void replaceExifSegment(ParsedJpeg& jpeg, const std::string& block) {
    if (block.size() > kMaxJpegExifBlock) throw EInOutError("The EXIF data is too large for a JPEG file");
    auto& head = jpeg.head;
    head.erase(std::remove_if(head.begin(), head.end(), isExifSegment), head.end());
    if (!block.empty())
        head.insert(head.begin() + static_cast<long>(insertPosition(jpeg)), Segment{0xE1, kExifHeader + block});
}

// The image resources of a Photoshop resource block, as (id, whole block) pairs.
std::vector<std::pair<int, std::string>> splitResources(const std::string& irb) {
    std::vector<std::pair<int, std::string>> out;
    std::size_t pos = 0;
    while (pos + 12 <= irb.size() && irb.compare(pos, 4, "8BIM") == 0) {
        std::size_t start = pos;
        int id = static_cast<int>(be16(irb, pos + 4));
        std::size_t namePos = pos + 6;
        std::size_t nameLength = static_cast<unsigned char>(irb[namePos]);
        std::size_t nameTotal = (nameLength + 2) & ~std::size_t(1);
        std::size_t sizePos = namePos + nameTotal;
        if (sizePos + 4 > irb.size()) break;
        std::size_t size = std::size_t(be16(irb, sizePos)) << 16 | be16(irb, sizePos + 2);
        std::size_t end = sizePos + 4 + size + (size & 1);
        if (end > irb.size()) end = irb.size();
        out.emplace_back(id, irb.substr(start, end - start));
        pos = end;
    }
    return out;
}

} // namespace

FileMetadata readFileMetadata(const std::string& path) {
    initExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(path);
        if (!image.get()) return {};
        image->readMetadata();
        // Taken over, not copied: the image is not asked for its EXIF data again.
        FileMetadata m = fromExifData(std::move(image->exifData()));
        if (!image->iptcData().empty()) {
            Exiv2::DataBuf buf = Exiv2::IptcParser::encode(image->iptcData());
            if (buf.size_ > 0) m.iptc.assign(reinterpret_cast<const char*>(buf.pData_), buf.size_);
        }
        m.xmp = image->xmpPacket();
        return m;
    } catch (const Exiv2::AnyError& e) {
        // The picture was read a moment ago: a file that no longer opens went away or
        // was replaced while it was read, and its metadata is not silently dropped.
        if (e.code() == Exiv2::kerDataSourceOpenFailed || e.code() == Exiv2::kerFileOpenFailed)
            throw EFOpenError("Cannot open file \"" + path + "\". " + e.what());
        return {};
    } catch (const std::exception&) {
        return {};
    }
}

FileMetadata metadataFromExifBlock(const std::string& block) {
    initExiv2();
    Exiv2::ExifData data;
    if (!decodeExif(data, block)) return {};
    try {
        return fromExifData(std::move(data));
    } catch (const Exiv2::AnyError&) {
        return {};
    }
}

void setExifOrientation(FileMetadata& metadata, int orientation) {
    if (!metadata.exifParsed) return;
    ParsedExif changed = *metadata.exifParsed;
    changed.data["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
    metadata.exifParsed = std::make_shared<const ParsedExif>(std::move(changed));
}

void takeExif(IOParams& params, FileMetadata&& metadata) {
    params.exif.clear();
    params.exifParsed = std::move(metadata.exifParsed);
    params.exifSoftware = std::move(metadata.exifSoftware);
    params.exifThumbnail = std::move(metadata.exifThumbnail);
}

std::string buildExifBlock(const IOParams& params, int width, int height, bool withThumbnail, std::size_t maxSize) {
    initExiv2();
    const bool thumbnail = withThumbnail && !params.exifThumbnail.empty();
    if (!hasExif(params) && params.exifSoftware.empty() && !thumbnail) return {};
    Exiv2::ExifData data = exifDataOf(params);
    try {
        if (!params.exifSoftware.empty()) data["Exif.Image.Software"] = params.exifSoftware;
        int dpiX = params.dpiX > 0 ? params.dpiX : 72;
        int dpiY = params.dpiY > 0 ? params.dpiY : 72;
        data["Exif.Image.XResolution"] = Exiv2::URational(static_cast<std::uint32_t>(dpiX), 1);
        data["Exif.Image.YResolution"] = Exiv2::URational(static_cast<std::uint32_t>(dpiY), 1);
        data["Exif.Image.ResolutionUnit"] = static_cast<std::uint16_t>(2);
        data["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(width);
        data["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(height);
        Exiv2::ExifThumb thumb(data);
        thumb.erase();
        std::string out;
        if (thumbnail) {
            thumb.setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(params.exifThumbnail.data()),
                                   static_cast<long>(params.exifThumbnail.size()), Exiv2::URational(72, 1),
                                   Exiv2::URational(72, 1), 2);
            out = encodeExif(data);
            if (out.size() <= maxSize) return out;
            thumb.erase();
        }
        out = encodeExif(data);
        if (out.size() <= maxSize) return out;
        for (auto it = data.begin(); it != data.end();) {
            if (it->key() == "Exif.Photo.MakerNote" || Exiv2::ExifTags::isMakerGroup(it->groupName()))
                it = data.erase(it);
            else
                ++it;
        }
        out = encodeExif(data);
        return out.size() <= maxSize ? out : std::string();
    } catch (const Exiv2::AnyError& e) {
        throw EInOutError(std::string("Cannot encode the EXIF data: ") + e.what());
    }
}

std::string photoshopResource(int id, const std::string& data) {
    std::string out = "8BIM";
    out += static_cast<char>((id >> 8) & 0xFF);
    out += static_cast<char>(id & 0xFF);
    out += std::string(2, '\0'); // empty name, padded to even
    std::uint32_t size = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xFF);
    out += data;
    if (data.size() & 1) out += '\0';
    return out;
}

void injectJpegExif(const std::string& path, const IOParams& params) {
    std::string bytes = platform::readWholeFile(path);
    ParsedJpeg jpeg = parseJpeg(bytes, path);
    std::string block = buildExifBlock(params, jpeg.width, jpeg.height, true, kMaxJpegExifBlock);
    if (block.empty()) return;
    replaceExifSegment(jpeg, block);
    platform::writeFileAtomically(path, assembleJpeg(jpeg));
}

void injectJpegIptc(const std::string& path, const IOParams& params) {
    std::string bytes = platform::readWholeFile(path);
    ParsedJpeg jpeg = parseJpeg(bytes, path);
    auto& head = jpeg.head;
    std::string resources;
    std::size_t position = head.size();
    bool found = false;
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (!isPhotoshopSegment(head[i])) continue;
        if (!found) position = i;
        found = true;
        for (auto& [id, block] : splitResources(head[i].payload.substr(kPhotoshopHeader.size())))
            if (id != 0x0404) resources += block;
    }
    if (!found && params.iptc.empty()) return;
    if (!found) {
        // After the APP0 and APP1 segments.
        position = 0;
        while (position < head.size() && (head[position].marker == 0xE0 || head[position].marker == 0xE1)) ++position;
    }
    if (!params.iptc.empty()) resources += photoshopResource(0x0404, params.iptc);
    if (resources.size() + kPhotoshopHeader.size() > 65533)
        throw EInOutError("The IPTC data is too large for a JPEG file");
    head.erase(std::remove_if(head.begin(), head.end(), isPhotoshopSegment), head.end());
    if (position > head.size()) position = head.size();
    if (!resources.empty())
        head.insert(head.begin() + static_cast<long>(position), Segment{0xED, kPhotoshopHeader + resources});
    platform::writeFileAtomically(path, assembleJpeg(jpeg));
}

std::string readJpegExifBlock(const std::string& path) {
    std::string bytes = platform::readWholeFile(path);
    ParsedJpeg jpeg = parseJpeg(bytes, path);
    for (const Segment& s : jpeg.head)
        if (isExifSegment(s)) return s.payload.substr(kExifHeader.size());
    return {};
}

void writeJpegExifBlock(const std::string& path, const std::string& block) {
    std::string bytes = platform::readWholeFile(path);
    ParsedJpeg jpeg = parseJpeg(bytes, path);
    replaceExifSegment(jpeg, block);
    platform::writeFileAtomically(path, assembleJpeg(jpeg));
}

void storeTiffExif(const std::string& path, const IOParams& params, const std::string& name) {
    initExiv2();
    const Exiv2::ExifData ours = exifDataOf(params);
    if (ours.empty() && params.exifSoftware.empty()) return;
    try {
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        Exiv2::ExifData& data = image->exifData();
        for (const Exiv2::Exifdatum& d : ours) {
            if (!keepDatum(d)) continue;
            // The file's own resolution stays.
            if (d.groupName() == "Image" && (d.tag() == 0x011A || d.tag() == 0x011B || d.tag() == 0x0128)) continue;
            auto it = data.findKey(Exiv2::ExifKey(d.key()));
            if (it != data.end()) data.erase(it);
            data.add(d);
        }
        if (!params.exifSoftware.empty()) data["Exif.Image.Software"] = params.exifSoftware;
        long width = longValue(data, "Exif.Image.ImageWidth");
        long height = longValue(data, "Exif.Image.ImageLength");
        if (width > 0 && height > 0) {
            data["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(width);
            data["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(height);
        }
        image->writeXmpFromPacket(true);
        image->writeMetadata();
    } catch (const Exiv2::AnyError& e) {
        throw EInOutError("Cannot write the EXIF data into \"" + name + "\": " + e.what());
    }
}

} // namespace imaging

namespace imaging {

void injectTiffExif(const std::string& path, int page, const IOParams& params, const std::string& name) {
    const std::string& shown = name.empty() ? path : name;
    if (page != 0) throw EInOutError("Only the first page of \"" + shown + "\" can take EXIF data");
    const std::string bytes = platform::readWholeFile(path);
    if (bytes.size() < 8 || !(bytes.compare(0, 4, "II*\0", 4) == 0 || bytes.compare(0, 4, "MM\0*", 4) == 0))
        throw EInOutError("Not a valid TIFF file: \"" + shown + "\"");
    // The change is made on a copy that replaces the file when complete.
    platform::AtomicFile copy(path);
    platform::writeToStream(copy.stream(), bytes.data(), bytes.size(), path);
    copy.closeStream();
    storeTiffExif(copy.tempPath(), params, shown);
    copy.commit();
}

} // namespace imaging
