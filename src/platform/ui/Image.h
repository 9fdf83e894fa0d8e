#pragma once
// A picture: its size in pixels and its pixels as 8-bit RGBA rows. Data that cannot be
// decoded (PNG, JPEG, GIF, BMP) gives no image (nullptr), never an empty one. Decoding happens
// once: when the image is made, except for a PNG that the PNG library reads whole when the
// image is made (every row's compressed data and filter checked, none of them kept), whose
// pixels are decoded the first time they are asked for, from its bytes kept until then. Images
// are immutable after creation and safe to share between threads (the background image loaders
// make them off the main thread).
//
// `Image::named` looks the name up among the main bundle's resources (adding ".png" when
// the name has no extension) and keeps what it found in a process-wide cache. A resource
// whose name ends in "@2x" (before the extension) is a double-density picture: its size in
// points is half its size in pixels, so it shows at the size of its plain form. A resource's
// size is read from its header at once, its pixels are decoded the first time they are
// asked for: most resources a screen names are never painted, and decoding them all made up
// much of the application's start-up. A resource whose header reads but whose pixels do not
// decode is reported once and stays fully transparent.
//
// A picture of the main bundle may come with the words it shows: the bundle's words file
// ("PictureWords.json": for a picture's file name, its lines, each with its text and the box it
// is set in, in the picture's points) is read once, and `named` attaches each picture's lines
// to it. The text screen reads them from the op that paints the picture (Image::wordsShowIn).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/ui/Geometry.h"

namespace platform {

// One line of words a picture shows: its text and the box it is set in, in the picture's points.
struct PictureLine {
    std::string text;
    Rect box;
};

class Image {
public:
    // Upper bounds on what is decoded: larger pictures are refused (no image).
    static constexpr int kMaxDimension = 16384;
    static constexpr std::size_t kMaxEncodedBytes = 64u * 1024 * 1024;

    static std::shared_ptr<Image> named(std::string_view name);
    static std::shared_ptr<Image> fromFile(const std::filesystem::path& path);
    static std::shared_ptr<Image> fromData(const Data& bytes, std::string name = {});
    static std::shared_ptr<Image> fromBytes(std::string_view bytes, std::string name = {});
    // A picture of one colour (tests, placeholders).
    static std::shared_ptr<Image> solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                        std::uint8_t a = 255, std::string name = {});
    static void clearCache();

    // Size in points (pixels divided by the scale).
    Size size() const { return {double(width_) / scale_, double(height_) / scale_}; }
    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    double scale() const { return scale_; }
    // width × height × 4 bytes, rows top to bottom.
    const std::vector<std::uint8_t>& pixels() const;
    // The resource or file name the image came from; empty for images made from data.
    const std::string& name() const { return name_; }
    // The words the picture shows, as its bundle gives them (none for other pictures).
    const std::vector<PictureLine>& words() const { return words_; }
    // Whether the words show where the picture is drawn into `drawn`: it has words and a size,
    // and the box an area. Then they stand for the picture on the text screen, in place of its
    // name.
    bool wordsShowIn(const Rect& drawn) const;

    // The picture encoded as PNG; empty when encoding fails.
    Data pngRepresentation() const;
    // The picture encoded as JPEG with `quality` from 0 to 1; empty when encoding fails.
    Data jpegRepresentation(double quality) const;

    Image(int width, int height, std::vector<std::uint8_t> pixels, std::string name, double scale = 1.0);

private:
    // Decodes the pixels kept encoded by `named` or `fromBytes` (once, from any thread).
    void decodePending() const;

    int width_;
    int height_;
    double scale_;
    mutable std::vector<std::uint8_t> pixels_;
    std::string name_;
    std::vector<PictureLine> words_;
    // The encoded picture until its pixels are decoded; empty otherwise.
    mutable std::string encoded_;
    mutable std::once_flag decodeOnce_;
};

// The first picture the PNG library reads in a process takes a few times as long as the next
// (the library's code and state are brought in on first use): this reads a small one on a
// start-up thread (StartupWork), so that the first picture downloaded does not wait for that.
void startPreparingImages();

} // namespace platform
