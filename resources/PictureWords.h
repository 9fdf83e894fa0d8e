#pragma once
// The words the app's own pictures show, and where each line of them sits: the image generator
// draws them from this table and writes them into the bundle's words file beside the pictures,
// and the bundle attaches them to each picture it loads (an image view that shows one of these
// pictures shows its words on the text screen, where the picture has them).
//
// A line is set in the generator's stroke font, `scale` pixels per font unit, centred on
// `centreX` with its top at `top`, in the pixels of the picture's single-size form (`width` ×
// `height`); a double-size form ("@2x") has the same words at twice the pixels.
#include <span>
#include <string_view>

namespace resources {

// The height of a line of capitals in the stroke font, in font units.
inline constexpr double kStrokeFontCapitalHeight = 7;

struct PictureLine {
    std::string_view text;
    double centreX = 0;
    double top = 0;
    double scale = 1;
};

struct PictureWords {
    std::string_view name;
    double width = 0;
    double height = 0;
    std::span<const PictureLine> lines;
};

inline constexpr PictureLine kHelpPage1Lines[] = {
    {"HELP 1 / 3", 160, 18, 3.0},     {"Connect the device", 160, 110, 2.0}, {"to your computer and", 160, 144, 2.0},
    {"copy files into", 160, 178, 2.0}, {"Ferro Wick with", 160, 212, 2.0},   {"file sharing.", 160, 246, 2.0},
};
inline constexpr PictureLine kHelpPage2Lines[] = {
    {"HELP 2 / 3", 160, 18, 3.0},    {"Every file shows", 160, 110, 2.0}, {"its name, type,", 160, 144, 2.0},
    {"date and size.", 160, 178, 2.0}, {"Swipe a row", 160, 212, 2.0},      {"to delete it.", 160, 246, 2.0},
};
inline constexpr PictureLine kHelpPage3Lines[] = {
    {"HELP 3 / 3", 160, 18, 3.0},         {"Settings choose", 160, 110, 2.0},  {"what the list shows", 160, 144, 2.0},
    {"and lock the drive", 160, 178, 2.0}, {"behind a numeric", 160, 212, 2.0}, {"pass key.", 160, 246, 2.0},
};
inline constexpr PictureLine kMoreAppsBackgroundLines[] = {{"MORE APPS", 160, 14, 2.5}};
inline constexpr PictureLine kNewsBadgeLines[] = {{"1", 32, 3.5, 1.0}};
inline constexpr PictureLine kUnloadLines[] = {{"Unable to load", 150, 30, 2.5}, {"tap to try again", 150, 62, 1.8}};

inline constexpr PictureWords kPictureWords[] = {
    {"Help_Page_1.png", 320, 416, kHelpPage1Lines},
    {"Help_Page_2.png", 320, 416, kHelpPage2Lines},
    {"Help_Page_3.png", 320, 416, kHelpPage3Lines},
    {"BackgroundMore.png", 320, 480, kMoreAppsBackgroundLines},
    {"News_badge.png", 40, 30, kNewsBadgeLines},
    {"News_badge@2x.png", 40, 30, kNewsBadgeLines},
    {"unload.png", 300, 100, kUnloadLines},
};

// The words of the picture named `name`, or null for a picture with none known.
inline const PictureWords* pictureWords(std::string_view name) {
    for (const auto& words : kPictureWords)
        if (words.name == name)
            return &words;
    return nullptr;
}

} // namespace resources
