#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "UiTestSupport.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Image.h"

using namespace platform;

namespace {
class Images : public uitest::UiTest {
protected:
    void writeResource(const std::string& name, const Data& bytes) {
        std::ofstream out(home_ / "Resources" / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
};
} // namespace

TEST_F(Images, PngDataDecodesBackToTheSamePixels) {
    auto original = Image::solid(3, 2, 10, 20, 30, 255);
    Data png = original->pngRepresentation();
    ASSERT_FALSE(png.empty());
    auto decoded = Image::fromData(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixelWidth(), 3);
    EXPECT_EQ(decoded->pixelHeight(), 2);
    EXPECT_EQ(decoded->size(), (Size{3, 2}));
    EXPECT_EQ(decoded->pixels(), original->pixels());
    EXPECT_FALSE(original->jpegRepresentation(0.8).empty());
}

namespace {

// `pixels` (rows of `format`'s samples, 8 or 16 bits) as a PNG.
Data pngOf(png_uint_32 format, int width, int height, const void* pixels, const void* colormap = nullptr,
           int colormapEntries = 0) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = format;
    image.colormap_entries = png_uint_32(colormapEntries);
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels, 0, colormap));
    Data out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colormap));
    out.resize(size);
    return out;
}

// Where the chunk of type `type` ends (the offset just past its checksum).
std::size_t chunkEnd(const Data& png, const char* type) {
    std::size_t at = 8;
    while (at + 8 <= png.size()) {
        const std::size_t length = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16 |
                                   std::size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0)
            return at + 12 + length;
        at += 12 + length;
    }
    return 0;
}

// `png` with a chunk of `type` and `data` put right after its header chunk.
Data withChunk(const Data& png, const char* type, const Data& data) {
    Data chunk;
    const auto length = std::uint32_t(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(std::uint8_t(length >> shift));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const auto check = std::uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4)));
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(std::uint8_t(check >> shift));
    Data out = png;
    const std::size_t at = chunkEnd(png, "IHDR");
    out.insert(out.begin() + std::ptrdiff_t(at), chunk.begin(), chunk.end());
    return out;
}

void appendToData(png_structp png, png_bytep bytes, png_size_t length) {
    auto* out = static_cast<Data*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + length);
}
void noFlush(png_structp) {}

// `rgba` (width × height pixels) as an interlaced PNG, whose rows come in seven passes.
Data interlacedPngOf(int width, int height, const std::vector<std::uint8_t>& rgba) {
    Data out;
    std::vector<png_bytep> rows;
    for (int y = 0; y < height; ++y)
        rows.push_back(const_cast<png_bytep>(rgba.data()) + std::size_t(y) * std::size_t(width) * 4);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "cannot write the interlaced picture";
        return {};
    }
    png_set_write_fn(png, &out, appendToData, noFlush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A grey picture of `width` × `height` whose rows (each a filter byte, then its samples) are
// `rows`, compressed as they are: rows no encoder would write.
Data greyPngOfRawRows(int width, int height, const Data& rows) {
    Data compressed(compressBound(uLong(rows.size())));
    uLongf length = uLongf(compressed.size());
    EXPECT_EQ(compress(compressed.data(), &length, rows.data(), uLong(rows.size())), Z_OK);
    compressed.resize(length);
    auto chunk = [](Data& out, const char* type, const Data& data) {
        const auto size = std::uint32_t(data.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(std::uint8_t(size >> shift));
        const std::size_t typeAt = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        const auto check = std::uint32_t(crc32(0, out.data() + typeAt, uInt(out.size() - typeAt)));
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(std::uint8_t(check >> shift));
    };
    Data out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Data header;
    for (int value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(std::uint8_t(std::uint32_t(value) >> shift));
    header.insert(header.end(), {8, 0, 0, 0, 0}); // 8-bit grey, not interlaced
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", compressed);
    chunk(out, "IEND", {});
    return out;
}

} // namespace

// Every kind of PNG a server may send decodes to its own pixels as RGBA: grey, grey with alpha,
// colour, colour with partial alpha, a palette with transparent entries; samples of 16 bits are
// cut to their high byte, samples in a colour space of the picture's own are taken as they are,
// and a picture whose checksum is damaged still shows.
TEST_F(Images, EveryKindOfPngDecodesToItsPixels) {
    const std::uint8_t grey[] = {0, 77, 255, 128};
    const std::uint8_t greyAlpha[] = {10, 0, 200, 128, 30, 255, 90, 64};
    const std::uint8_t rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 12, 34, 56};
    const std::uint8_t rgba[] = {255, 0, 0, 0, 1, 2, 3, 127, 200, 150, 100, 255, 9, 8, 7, 1};
    const std::uint8_t palette[] = {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128};
    const std::uint8_t indices[] = {0, 1, 2, 1};
    const std::uint16_t deep[] = {0xFFFF, 0x1234, 0x00FF, 0x8000, 0x7FFF, 0x0100,
                                  0x0000, 0xABCD, 0x4321, 0xFEDC, 0x0101, 0x8080};
    struct Case {
        const char* name;
        Data png;
        std::vector<std::uint8_t> expected;
    };
    Data damaged = pngOf(PNG_FORMAT_RGBA, 2, 2, rgba);
    damaged[chunkEnd(damaged, "IDAT") - 1] ^= 0xFF;
    const Case cases[] = {
        {"grey",
         pngOf(PNG_FORMAT_GRAY, 2, 2, grey),
         {0, 0, 0, 255, 77, 77, 77, 255, 255, 255, 255, 255, 128, 128, 128, 255}},
        {"grey and alpha",
         pngOf(PNG_FORMAT_GA, 2, 2, greyAlpha),
         {10, 10, 10, 0, 200, 200, 200, 128, 30, 30, 30, 255, 90, 90, 90, 64}},
        {"colour",
         pngOf(PNG_FORMAT_RGB, 2, 2, rgb),
         {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 12, 34, 56, 255}},
        {"colour and alpha", pngOf(PNG_FORMAT_RGBA, 2, 2, rgba), {std::begin(rgba), std::end(rgba)}},
        {"palette",
         pngOf(PNG_FORMAT_RGBA_COLORMAP, 2, 2, indices, palette, 3),
         {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128, 0, 255, 0, 0}},
        {"16 bits",
         pngOf(PNG_FORMAT_LINEAR_RGB, 2, 2, deep),
         {0xFF, 0x12, 0x00, 255, 0x80, 0x7F, 0x01, 255, 0x00, 0xAB, 0x43, 255, 0xFE, 0x01, 0x80, 255}},
        {"damaged checksum", damaged, {std::begin(rgba), std::end(rgba)}},
        {"linear gamma",
         withChunk(Image::solid(2, 2, 100, 150, 200, 255)->pngRepresentation(), "gAMA",
                   Data{0, 1, 0x86, 0xA0}),
         {100, 150, 200, 255, 100, 150, 200, 255, 100, 150, 200, 255, 100, 150, 200, 255}},
        {"interlaced",
         interlacedPngOf(2, 2, {std::begin(rgba), std::end(rgba)}),
         {std::begin(rgba), std::end(rgba)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = Image::fromData(c.png);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), 2);
        EXPECT_EQ(image->pixelHeight(), 2);
        EXPECT_EQ(image->pixels(), c.expected);
    }
}

// A picture larger than the interlacing's first passes, with every pixel its own, read from
// several threads at once: each sees the same pixels, decoded once.
TEST_F(Images, APictureFromDataShowsTheSamePixelsToEveryThread) {
    constexpr int kWidth = 37, kHeight = 23;
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < kWidth * kHeight; ++i)
        rgba.insert(rgba.end(), {std::uint8_t(i), std::uint8_t(i * 7), std::uint8_t(i >> 3),
                                 std::uint8_t(255 - i % 200)});
    for (const Data& png :
         {pngOf(PNG_FORMAT_RGBA, kWidth, kHeight, rgba.data()), interlacedPngOf(kWidth, kHeight, rgba)}) {
        auto image = Image::fromData(png);
        ASSERT_TRUE(image);
        std::vector<std::vector<std::uint8_t>> seen(4);
        std::vector<std::thread> readers;
        for (auto& pixels : seen)
            readers.emplace_back([&image, &pixels] { pixels = image->pixels(); });
        for (auto& reader : readers)
            reader.join();
        for (const auto& pixels : seen)
            EXPECT_EQ(pixels, rgba);
    }
}

TEST_F(Images, DataThatIsNoPictureGivesNoImage) {
    Data png = Image::solid(4, 4, 0, 0, 0)->pngRepresentation();
    struct Case {
        const char* name;
        Data bytes;
    };
    // The header (signature and size) is whole; what follows it is not.
    Data damagedBody(png.begin(), png.begin() + 33);
    damagedBody.resize(png.size(), 0xAB);
    const Data cutInItsData(png.begin(), png.begin() + std::ptrdiff_t(chunkEnd(png, "IDAT") - 6));
    // Rows of a 2 × 2 grey picture: the first with no filter, the second with one that is none of the five.
    const Data unknownFilter = greyPngOfRawRows(2, 2, Data{0, 10, 20, 9, 30, 40});
    ASSERT_TRUE(
        Image::fromData(greyPngOfRawRows(2, 2, Data{0, 10, 20, 0, 30, 40}))); // the same rows, filters known
    // An interlaced picture of noise, whose data spans several chunks, cut in its last passes: the
    // rows of its first passes read whole.
    std::vector<std::uint8_t> noise;
    std::uint32_t seed = 1;
    for (int i = 0; i < 200 * 100 * 4; ++i) {
        seed = seed * 1664525u + 1013904223u;
        noise.push_back(std::uint8_t(seed >> 24));
    }
    const Data interlaced = interlacedPngOf(200, 100, noise);
    const std::size_t endChunkBytes = 12;
    const Data interlacedCut(interlaced.begin(), interlaced.end() - std::ptrdiff_t(endChunkBytes + 200));
    const Case cases[] = {
        {"empty", {}},
        {"text", Data{'h', 'e', 'l', 'l', 'o'}},
        {"cut short", Data(png.begin(), png.begin() + 20)},
        {"damaged after its header", damagedBody},
        {"cut in its picture data", cutInItsData},
        {"a row filter that does not exist", unknownFilter},
        {"interlaced, cut in its last passes", interlacedCut},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Image::fromData(c.bytes), nullptr) << c.name;
}

TEST_F(Images, NamedImagesComeFromTheBundleOnceAndAreShared) {
    std::filesystem::create_directories(home_ / "Resources");
    Bundle::main().setResourceDirectory(home_ / "Resources");
    writeResource("Default.png", Image::solid(320, 480, 0, 0, 0)->pngRepresentation());
    writeResource("Help_Page_1.png", Image::solid(2, 2, 0, 0, 0)->pngRepresentation());
    writeResource("Broken.png", Data{'x'});

    auto launch = Image::named("Default.png");
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->size(), (Size{320, 480}));
    EXPECT_EQ(launch->name(), "Default.png");
    EXPECT_EQ(Image::named("Default.png"), launch); // cached
    EXPECT_TRUE(Image::named("Help_Page_1"));       // ".png" is assumed
    EXPECT_EQ(Image::named("Broken.png"), nullptr);
    EXPECT_EQ(Image::named("Missing.png"), nullptr);
    EXPECT_EQ(Image::named("../Default.png"), nullptr);
}

TEST_F(Images, NamedImagesDecodeTheirPixelsWhenFirstAskedAndADamagedBodyStaysTransparent) {
    std::filesystem::create_directories(home_ / "Resources");
    Bundle::main().setResourceDirectory(home_ / "Resources");
    auto original = Image::solid(5, 3, 200, 100, 50, 255);
    Data png = original->pngRepresentation();
    writeResource("Good.png", png);
    // The header (signature and size) is whole; the compressed picture after it is not.
    Data damaged(png.begin(), png.begin() + 33);
    damaged.resize(png.size(), 0xAB);
    writeResource("Damaged.png", damaged);

    auto good = Image::named("Good");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->size(), (Size{5, 3}));
    EXPECT_EQ(good->pixels(), original->pixels());
    EXPECT_EQ(Image::fromData(good->pngRepresentation())->pixels(), original->pixels());

    LogCapture log;
    auto broken = Image::named("Damaged");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->size(), (Size{5, 3}));
    EXPECT_EQ(broken->pixels(), std::vector<std::uint8_t>(5 * 3 * 4, 0));
    EXPECT_EQ(broken->pixels().size(), 60u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Image: cannot decode the resource Damaged.png"});
    EXPECT_EQ(Image::fromData(damaged), nullptr);
}
