#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <fstream>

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

TEST_F(Images, DataThatIsNoPictureGivesNoImage) {
    Data png = Image::solid(4, 4, 0, 0, 0)->pngRepresentation();
    struct Case {
        const char* name;
        Data bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"text", Data{'h', 'e', 'l', 'l', 'o'}},
        {"cut short", Data(png.begin(), png.begin() + 20)},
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
