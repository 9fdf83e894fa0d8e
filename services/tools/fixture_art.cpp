// ferrowick-fixture-art: draws the house promotions' pictures that the fixtures serve, from the
// names the promotion replies give them, so that a picture of the more-apps page or of a house
// ad reads as the text screen does: each more-apps row's picture shows the row's "appName",
// each house ad banner, launch pop-up and wallpaper the name of the application its entry
// promotes (the "appName" that the more-apps reply gives the entry's "appId", or its
// "appIdentity" for a pop-up), and the push-news panel's picture the name of the application
// its "promoAppLink" opens (the more-apps row whose "appLink" has that "id"). Each is drawn at
// the size it is shown at on the phone. It writes them into the fixtures' promotion
// images folder, or, with --check, compares the pictures there with what it draws, pixel by
// pixel (the PNG encoding may differ between library versions), and fails
// (status 1, each file named on standard error) when one differs or is missing.
//   ferrowick-fixture-art [--check] [--fixtures DIR]
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "Canvas.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"
#include "services/ServiceHost.h"

namespace {

using imagegen::Canvas;
using imagegen::Rgba;

constexpr const char* kUsage = "usage: ferrowick-fixture-art [--check] [--fixtures DIR]\n";

// The pictures' sizes: a more-apps row's picture, a phone's banner, the launch pop-up's
// promotion, the wallpaper (the phone's screen) and the push-news panel.
constexpr int kRowWidth = 300, kRowHeight = 100;
constexpr int kBannerWidth = 320, kBannerHeight = 50;
constexpr int kPopupWidth = 310, kPopupHeight = 260;
constexpr int kWallpaperWidth = 320, kWallpaperHeight = 480;
constexpr int kPushNewsWidth = 320, kPushNewsHeight = 300;
// The stroke font's letters are this many of its units tall.
constexpr double kLetterHeight = 7;
// The name fills at most this share of the picture's width and of its height.
constexpr double kNameWidthShare = 0.8, kNameHeightShare = 0.45;

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kBlack{0, 0, 0, 255};
// Each row's and each banner's own colour, in the replies' order: the colours of the earlier
// plain pictures, by which tests still tell the pictures apart (their top left pixel).
constexpr Rgba kRowColours[] = {
    {180, 0, 180, 255}, {0, 180, 180, 255}, {180, 180, 0, 255}, {90, 90, 90, 255}};
constexpr Rgba kBannerColours[] = {{200, 40, 40, 255}, {40, 160, 40, 255}, {40, 40, 200, 255}};
constexpr Rgba kPopupColour{230, 180, 20, 255};
constexpr Rgba kWallpaperColour{10, 60, 120, 255};
constexpr Rgba kPushNewsColour{20, 120, 200, 255};

// The relative luminance of a colour, as contrast ratios are reckoned.
double luminance(Rgba c) {
    auto linear = [](std::uint8_t v) {
        const double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

// White or black, whichever stands out more from `ground`.
Rgba inkOn(Rgba ground) {
    const double l = luminance(ground);
    return (1.05 / (l + 0.05)) >= ((l + 0.05) / 0.05) ? kWhite : kBlack;
}

// One picture to draw: the file's name in the images folder, and the name it shows.
struct Art {
    std::string file;
    std::string name;
    Canvas canvas;
};

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string text(const platform::Value& entry, const char* key) {
    const platform::Value* v = entry.find(key);
    return v ? v->stringOr("") : std::string();
}

// The file an entry's "imageLink" names in the images folder: its last path component, which
// must be a plain PNG file name.
std::optional<std::string> imageFile(const platform::Value& entry) {
    const std::string link = text(entry, "imageLink");
    const std::string file = link.substr(link.find_last_of('/') + 1);
    if (file.size() <= 4 || !file.ends_with(".png") || file.find_first_of("\\.") != file.size() - 4)
        return std::nullopt;
    return file;
}

// The value of the "id" query parameter of `link`, empty when it has none.
std::string linkId(const std::string& link) {
    const std::size_t query = link.find('?');
    if (query == std::string::npos)
        return {};
    std::size_t at = query + 1;
    while (at < link.size()) {
        const std::size_t end = std::min(link.find('&', at), link.size());
        if (link.compare(at, 3, "id=") == 0)
            return link.substr(at + 3, end - at - 3);
        at = end + 1;
    }
    return {};
}

// Whether the PNG file bytes `png` hold exactly the pixels of `canvas`.
bool samePicture(const std::string& png, const Canvas& canvas) {
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), int(png.size()),
                                            &width, &height, &channels, 4);
    if (!pixels)
        return false;
    bool same = width == canvas.width() && height == canvas.height();
    for (int y = 0; same && y < height; ++y)
        for (int x = 0; same && x < width; ++x) {
            const stbi_uc* p = pixels + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
            const Rgba c = canvas.at(x, y);
            same = p[0] == c.r && p[1] == c.g && p[2] == c.b && p[3] == c.a;
        }
    stbi_image_free(pixels);
    return same;
}

// A picture of `size` in `colour` with `name` across its middle, as large as it fits.
Canvas picture(int width, int height, Rgba colour, const std::string& name) {
    Canvas c(width, height, colour);
    const double unitWidth = c.textWidth(name, 1);
    const double scale = std::max(1.0, std::floor(std::min(width * kNameWidthShare / unitWidth,
                                                           height * kNameHeightShare / kLetterHeight)));
    c.centredText(width / 2.0, (height - kLetterHeight * scale) / 2, name, scale, inkOn(colour));
    return c;
}

// The entries of `list` in the reply `file` of the promotions' fixtures.
std::optional<std::vector<platform::Value>> entries(const std::string& fixtures, const char* file,
                                                    const char* list, std::string& error) {
    const std::string path = fixtures + "/promo/" + file;
    auto body = readFile(path);
    if (!body) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    auto reply = platform::Value::fromJSON(*body);
    const platform::Value* items = reply ? reply->find(list) : nullptr;
    if (!items || !items->array()) {
        error = path + " has no \"" + list + "\" list";
        return std::nullopt;
    }
    return *items->array();
}

// Every picture the replies name, drawn; nothing when a reply cannot be read or names a
// picture it gives no name.
std::optional<std::vector<Art>> drawAll(const std::string& fixtures, std::string& error) {
    auto rows = entries(fixtures, "moreApps.json", "moreApps", error);
    auto news = rows ? entries(fixtures, "houseNews.json", "newsData", error) : std::nullopt;
    auto popups = news ? entries(fixtures, "popUp.json", "adsData", error) : std::nullopt;
    auto wallpapers = popups ? entries(fixtures, "wallpaper.json", "dataTable", error) : std::nullopt;
    auto pushImages = wallpapers ? entries(fixtures, "pushNews.json", "pushImage", error) : std::nullopt;
    auto pushTable = pushImages ? entries(fixtures, "pushNews.json", "pushTable", error) : std::nullopt;
    if (!pushTable)
        return std::nullopt;
    std::vector<Art> out;
    // The more-apps rows' names by their "appId", "appIdentity" and their "appLink"'s "id".
    std::map<std::string, std::string> nameOfApp, nameOfIdentity, nameOfStoreId;
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const auto& row = (*rows)[i];
        const std::string name = text(row, "appName");
        auto file = imageFile(row);
        if (!file || name.empty()) {
            error = "more-apps row " + std::to_string(i + 1) + " names no picture or no application";
            return std::nullopt;
        }
        nameOfApp[text(row, "appId")] = name;
        nameOfIdentity[text(row, "appIdentity")] = name;
        nameOfStoreId[linkId(text(row, "appLink"))] = name;
        out.push_back(
            {*file, name, picture(kRowWidth, kRowHeight, kRowColours[i % std::size(kRowColours)], name)});
    }
    // Each entry of a promotion reply: its picture, named by the more-apps row that `names`
    // finds under the entry's `key`.
    auto drawEntries = [&](const std::vector<platform::Value>& list, const char* what,
                           const std::map<std::string, std::string>& names, const char* key, int width,
                           int height, auto colourOf) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto file = imageFile(list[i]);
            auto named = names.find(text(list[i], key));
            if (!file || named == names.end()) {
                error = std::string(what) + " " + std::to_string(i + 1) +
                        " names no picture, or an application the more-apps reply does not name";
                return false;
            }
            out.push_back({*file, named->second, picture(width, height, colourOf(i), named->second)});
        }
        return true;
    };
    const bool drawn =
        drawEntries(*news, "house ad", nameOfApp, "appId", kBannerWidth, kBannerHeight,
                    [](std::size_t i) { return kBannerColours[i % std::size(kBannerColours)]; }) &&
        drawEntries(*popups, "pop-up", nameOfIdentity, "appIdentity", kPopupWidth, kPopupHeight,
                    [](std::size_t) { return kPopupColour; }) &&
        drawEntries(*wallpapers, "wallpaper", nameOfApp, "appId", kWallpaperWidth, kWallpaperHeight,
                    [](std::size_t) { return kWallpaperColour; });
    if (!drawn)
        return std::nullopt;
    // The push-news reply's picture shows the application its table's first row opens.
    const std::string promoted =
        pushTable->empty() ? std::string() : text(pushTable->front(), "promoAppLink");
    auto named = nameOfStoreId.find(promoted);
    for (std::size_t i = 0; i < pushImages->size(); ++i) {
        auto file = imageFile((*pushImages)[i]);
        if (!file || promoted.empty() || named == nameOfStoreId.end()) {
            error = "push news " + std::to_string(i + 1) +
                    " names no picture, or opens an application the more-apps reply does not name";
            return std::nullopt;
        }
        out.push_back(
            {*file, named->second, picture(kPushNewsWidth, kPushNewsHeight, kPushNewsColour, named->second)});
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    bool check = false;
    std::string fixtures = services::ServiceHost::defaultFixturesDir();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--check") {
            check = true;
        } else if (arg == "--fixtures" && i + 1 < argc) {
            fixtures = argv[++i];
        } else {
            std::fputs(kUsage, arg == "-h" || arg == "--help" ? stdout : stderr);
            return arg == "-h" || arg == "--help" ? 0 : 2;
        }
    }
    std::string error;
    auto art = drawAll(fixtures, error);
    if (!art) {
        std::fprintf(stderr, "ferrowick-fixture-art: %s\n", error.c_str());
        return 1;
    }
    int status = 0;
    for (const auto& a : *art) {
        const std::string path = fixtures + "/promo/images/" + a.file;
        if (check) {
            const auto stored = readFile(path);
            if (!stored || !samePicture(*stored, a.canvas)) {
                std::fprintf(stderr, "ferrowick-fixture-art: %s is not the picture of \"%s\"\n", path.c_str(),
                             a.name.c_str());
                status = 1;
            }
            continue;
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!(out << a.canvas.encode(false)) || !out.flush()) {
            std::fprintf(stderr, "ferrowick-fixture-art: cannot write %s\n", path.c_str());
            status = 1;
        }
    }
    return status;
}
