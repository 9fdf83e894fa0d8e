#include "platform/ui/Image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MemoryPages.h"
#include "platform/foundation/StartupWork.h"
#include "platform/ui/FileSupport.h"

// The decoder and encoder are compiled here, privately (static functions), with their own
// warnings silenced: they are third-party code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace platform {
namespace {

constexpr int kChannels = 4;
// The side of the picture the start-up reads to set the PNG library up.
constexpr int kWarmUpSide = 8;
constexpr const char* kDefaultImageType = "png";

// A resource drawn for a double-density screen carries "@2x" at the end of its name, before
// the extension: its pixels are twice its size in points.
// The bundle's file of the words its pictures show, and bounds on what is read from it.
constexpr const char* kPictureWordsResource = "PictureWords.json";
constexpr std::size_t kMaxPictureWordsBytes = 256 * 1024;
constexpr std::size_t kMaxPictureLines = 64;
constexpr double kMaxPictureCoordinate = 1e5;

// The words the bundle gives the picture `file` (its file name): read from the words file of
// the bundle's resource folder, once per folder.
std::vector<PictureLine> bundleWords(const std::string& file) {
    static std::mutex guard;
    static std::optional<std::filesystem::path> readFrom;
    static Dictionary words;
    const auto path = Bundle::main().pathForResource(kPictureWordsResource);
    const std::lock_guard lock(guard);
    if (!path) {
        words.clear();
        readFrom.reset();
        return {};
    }
    if (readFrom != path) {
        readFrom = path;
        words.clear();
        if (auto bytes = detail::readSmallFile(*path, kMaxPictureWordsBytes))
            if (auto value = Value::fromJSON(*bytes); value && value->dictionary())
                words = *value->dictionary();
    }
    std::vector<PictureLine> out;
    auto it = words.find(file);
    if (it == words.end() || !it->second.array())
        return out;
    for (const Value& line : *it->second.array()) {
        const Dictionary* fields = line.dictionary();
        if (!fields || out.size() >= kMaxPictureLines)
            break;
        auto number = [&](std::string_view key) {
            auto found = fields->find(key);
            const double v = found == fields->end() ? 0 : found->second.doubleOr(0);
            return std::isfinite(v) ? std::clamp(v, -kMaxPictureCoordinate, kMaxPictureCoordinate) : 0.0;
        };
        auto text = fields->find("text");
        if (text == fields->end() || !text->second.string())
            continue;
        out.push_back({*text->second.string(), Rect(number("x"), number("y"), number("width"), number("height"))});
    }
    return out;
}

constexpr std::string_view kDoubleScaleSuffix = "@2x";
constexpr double kDoubleScale = 2.0;

double resourceScale(const std::filesystem::path& path) {
    return path.stem().string().ends_with(kDoubleScaleSuffix) ? kDoubleScale : 1.0;
}

std::mutex& cacheMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<std::string, std::shared_ptr<Image>, std::less<>>& cache() {
    static auto* c = new std::map<std::string, std::shared_ptr<Image>, std::less<>>;
    return *c;
}

void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<Data*>(context);
    auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

} // namespace

Image::Image(int width, int height, std::vector<std::uint8_t> pixels, std::string name, double scale)
    : width_(width), height_(height), scale_(scale > 0 ? scale : 1.0), pixels_(std::move(pixels)),
      name_(std::move(name)) {}

namespace {

// Reads the picture's size from its header, refusing what is empty, too large or unknown.
bool readHeader(std::string_view bytes, int& width, int& height) {
    if (bytes.empty() || bytes.size() > Image::kMaxEncodedBytes || bytes.size() > std::size_t(INT32_MAX))
        return false;
    int n = 0;
    // The dimensions are checked before decoding, so a hostile header cannot ask for gigabytes.
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &width, &height,
                               &n))
        return false;
    return width > 0 && height > 0 && width <= Image::kMaxDimension && height <= Image::kMaxDimension;
}

constexpr std::size_t kPNGSignatureBytes = 8;
// A PNG chunk's length and type before its data, and its checksum after.
constexpr std::size_t kChunkHeadBytes = 8, kChunkCheckBytes = 4;

// Whether the PNG gives a colour space of its own (a gamma, primaries or a colour profile)
// before its picture data. The PNG library converts such a picture to sRGB; the general decoder
// takes the samples as they are, as every earlier decode did.
bool givesColourSpace(std::string_view bytes) {
    std::size_t at = kPNGSignatureBytes;
    while (bytes.size() - at >= kChunkHeadBytes) {
        const auto* head = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const std::uint64_t length = std::uint64_t(head[0]) << 24 | std::uint64_t(head[1]) << 16 |
                                     std::uint64_t(head[2]) << 8 | head[3];
        const std::string_view type = bytes.substr(at + 4, 4);
        if (type == "gAMA" || type == "cHRM" || type == "iCCP")
            return true;
        if (type == "IDAT" || length + kChunkCheckBytes > bytes.size() - at - kChunkHeadBytes)
            return false;
        at += kChunkHeadBytes + std::size_t(length) + kChunkCheckBytes;
    }
    return false;
}

// Whether the PNG library reads `bytes`: a PNG without a colour space of its own (the library
// would convert that one to sRGB). The rest goes to the general decoder.
bool takenByPNGLibrary(std::string_view bytes) {
    return bytes.size() >= kPNGSignatureBytes &&
           png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, kPNGSignatureBytes) == 0 &&
           !givesColourSpace(bytes);
}

// Decodes an 8-bit PNG with the PNG library, whose inflate is several times faster than the
// general decoder's; nullopt when the picture is not one (16-bit samples, which the library
// would convert as linear light, and pictures in a colour space of their own go to the general
// decoder too) or cannot be read whole.
std::optional<std::vector<std::uint8_t>> decodePNG(std::string_view bytes, int width, int height) {
    if (!takenByPNGLibrary(bytes))
        return std::nullopt;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return std::nullopt;
    std::optional<std::vector<std::uint8_t>> out;
    if (!(image.format & PNG_FORMAT_FLAG_LINEAR) && image.width == png_uint_32(width) &&
        image.height == png_uint_32(height)) {
        image.format = PNG_FORMAT_RGBA;
        // The rows are a new buffer of a few hundred kilobytes for a screen-sized picture.
        const std::size_t size = PNG_IMAGE_SIZE(image);
        out.emplace();
        out->reserve(size);
        mapPagesAhead(out->data(), size);
        out->resize(size);
        if (!png_image_finish_read(&image, nullptr, out->data(), 0, nullptr))
            out.reset();
    }
    png_image_free(&image);
    return out;
}

// The PNG library reports a failure by calling these: a failure jumps back to the reader that
// set the jump (readsWhole), and warnings are not shown.
[[noreturn]] void jumpBack(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void ignoreWarning(png_structp, png_const_charp) {}

struct MemoryReader {
    const char* at;
    std::size_t left;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > reader->left)
        png_error(png, "cut short");
    std::memcpy(out, reader->at, length);
    reader->at += length;
    reader->left -= length;
}

// Reads every row of the picture into `row` (one row's room, `rowRoom` bytes), each over the one
// before: whether all of them read. Only plain values live in this frame, which a failure jumps
// back to.
bool readsWhole(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height, png_bytep row,
                std::size_t rowRoom) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    if (png_get_bit_depth(png, info) > 8 || png_get_image_width(png, info) != width ||
        png_get_image_height(png, info) != height)
        return false;
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) > rowRoom)
        return false;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, row, nullptr);
    return true;
}

// Whether an 8-bit PNG that decodePNG takes (no colour space of its own) reads whole through
// the PNG library, as decodePNG reads it: every chunk up to the last row's data, their
// checksums, the compressed data and every row's filter. Nothing of the rows is kept, so this
// costs a row's memory instead of the whole picture's.
bool pngReadsWhole(std::string_view bytes, int width, int height) {
    if (!takenByPNGLibrary(bytes))
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpBack, ignoreWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // At most four samples of one byte per pixel, the widest row an 8-bit picture has.
    std::vector<png_byte> row(std::size_t(width) * kChannels);
    MemoryReader reader{bytes.data(), bytes.size()};
    bool whole = false;
    if (info) {
        png_set_read_fn(png, &reader, readFromMemory);
        whole = readsWhole(png, info, png_uint_32(width), png_uint_32(height), row.data(), row.size());
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return whole;
}

// Decodes `bytes` into RGBA rows of exactly width × height; nullopt when it cannot. A PNG the
// PNG library refuses (a damaged checksum, say) is still read by the general decoder, as it
// always was.
std::optional<std::vector<std::uint8_t>> decode(std::string_view bytes, int width, int height) {
    if (auto png = decodePNG(bytes, width, height))
        return png;
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w, &h, &n, kChannels);
    if (!pixels)
        return std::nullopt;
    std::optional<std::vector<std::uint8_t>> out;
    if (w == width && h == height)
        out.emplace(pixels, pixels + std::size_t(w) * std::size_t(h) * kChannels);
    stbi_image_free(pixels);
    return out;
}

} // namespace

std::shared_ptr<Image> Image::fromBytes(std::string_view bytes, std::string name) {
    int w = 0, h = 0;
    if (!readHeader(bytes, w, h))
        return nullptr;
    // A PNG that reads whole keeps its bytes and decodes its pixels when they are first asked
    // for: many pictures are never painted (the text screen shows none), and the decoded rows
    // are a hundred times the size of a typical downloaded picture's bytes.
    if (pngReadsWhole(bytes, w, h)) {
        auto image = std::make_shared<Image>(w, h, std::vector<std::uint8_t>{}, std::move(name));
        image->encoded_ = std::string(bytes);
        return image;
    }
    auto pixels = decode(bytes, w, h);
    if (!pixels)
        return nullptr;
    return std::make_shared<Image>(w, h, std::move(*pixels), std::move(name));
}

const std::vector<std::uint8_t>& Image::pixels() const {
    std::call_once(decodeOnce_, [this] { decodePending(); });
    return pixels_;
}

void Image::decodePending() const {
    if (encoded_.empty())
        return;
    if (auto decoded = decode(encoded_, width_, height_)) {
        pixels_ = std::move(*decoded);
    } else {
        logLine(name_.empty() ? std::string("Image: cannot decode a picture")
                              : "Image: cannot decode the resource " + name_);
        pixels_.assign(std::size_t(width_) * std::size_t(height_) * kChannels, 0);
    }
    std::string().swap(encoded_);
}

void startPreparingImages() {
    static std::once_flag started;
    std::call_once(started, [] {
        startStartupWork([] {
            const Data png = Image::solid(kWarmUpSide, kWarmUpSide, 0, 0, 0)->pngRepresentation();
            (void)pngReadsWhole(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                                kWarmUpSide, kWarmUpSide);
        });
    });
}

std::shared_ptr<Image> Image::fromData(const Data& bytes, std::string name) {
    return fromBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                     std::move(name));
}

std::shared_ptr<Image> Image::fromFile(const std::filesystem::path& path) {
    auto bytes = detail::readSmallFile(path, kMaxEncodedBytes);
    if (!bytes)
        return nullptr;
    return fromBytes(*bytes, path.filename().string());
}

std::shared_ptr<Image> Image::named(std::string_view name) {
    if (name.empty())
        return nullptr;
    {
        std::lock_guard lock(cacheMutex());
        if (auto it = cache().find(name); it != cache().end())
            return it->second;
    }
    std::optional<std::filesystem::path> path;
    if (name.find('.') == std::string_view::npos)
        path = Bundle::main().pathForResource(name, kDefaultImageType);
    if (!path)
        path = Bundle::main().pathForResource(name);
    if (!path)
        return nullptr;
    auto bytes = detail::readSmallFile(*path, kMaxEncodedBytes);
    int w = 0, h = 0;
    if (!bytes || !readHeader(*bytes, w, h)) {
        logLine("Image: cannot decode the resource " + path->filename().string());
        return nullptr;
    }
    auto image = std::make_shared<Image>(w, h, std::vector<std::uint8_t>{}, path->filename().string(),
                                         resourceScale(*path));
    image->encoded_ = std::move(*bytes);
    image->words_ = bundleWords(image->name());
    std::lock_guard lock(cacheMutex());
    cache().emplace(std::string(name), image);
    return image;
}

std::shared_ptr<Image> Image::solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                    std::uint8_t a, std::string name) {
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension)
        return nullptr;
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * kChannels);
    for (std::size_t i = 0; i < pixels.size(); i += kChannels) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
        pixels[i + 3] = a;
    }
    return std::make_shared<Image>(width, height, std::move(pixels), std::move(name));
}

void Image::clearCache() {
    std::lock_guard lock(cacheMutex());
    cache().clear();
}

Data Image::pngRepresentation() const {
    Data out;
    if (pixels().empty())
        return out;
    if (!stbi_write_png_to_func(appendBytes, &out, width_, height_, kChannels, pixels_.data(),
                                width_ * kChannels))
        out.clear();
    return out;
}

Data Image::jpegRepresentation(double quality) const {
    Data out;
    if (pixels().empty())
        return out;
    int q = std::clamp(int(quality * 100 + 0.5), 1, 100);
    if (!stbi_write_jpg_to_func(appendBytes, &out, width_, height_, kChannels, pixels_.data(), q))
        out.clear();
    return out;
}

bool Image::wordsShowIn(const Rect& drawn) const {
    const Size points = size();
    return !words_.empty() && points.width > 0 && points.height > 0 && !drawn.isEmpty();
}

} // namespace platform
