#pragma once
// Shared by the media tests: the bundle's sample media, a fixture with the manual clock, a
// fresh application and a temporary device home, and a log of one player's notifications.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MoviePlayerController.h"
#include "platform/ui/UiTestSupport.h"

namespace mediatest {

inline std::filesystem::path sampleMedia(std::string_view name) {
    auto path = platform::Bundle::main().pathForResource(name);
    if (!path)
        throw std::runtime_error("the sample media " + std::string(name) + " is not in the bundle");
    return *path;
}

// The folder of the bundle's sample media, for the players and readers that read them.
inline platform::ReadableFolder sampleFolder() {
    auto resources = platform::Bundle::main().resourceFolder();
    if (!resources)
        throw std::runtime_error("the bundle's resources do not open");
    return platform::ReadableFolder(std::move(*resources));
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Every movie notification of one player, with what the player reported at that moment.
class MovieLog {
public:
    struct Entry {
        std::string name;
        platform::MoviePlaybackState state;
        double time;
        std::optional<std::int64_t> reason;
        std::optional<platform::Error> error;
    };

    explicit MovieLog(const std::shared_ptr<platform::MoviePlayerController>& player) {
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            "",
            [this](const platform::Notification& n) {
                auto player = n.objectAs<platform::MoviePlayerController>();
                if (!player)
                    return;
                Entry entry{n.name, player->playbackState(), player->currentPlaybackTime(), std::nullopt,
                            platform::movieErrorFromUserInfo(n.userInfo)};
                if (auto r = n.userInfo.find(platform::MPMoviePlayerPlaybackDidFinishReasonUserInfoKey);
                    r != n.userInfo.end())
                    entry.reason = r->second.integer();
                entries.push_back(std::move(entry));
            },
            player.get());
    }
    ~MovieLog() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : entries)
            out.push_back(e.name);
        return out;
    }
    void clear() { entries.clear(); }

    std::vector<Entry> entries;

private:
    platform::NotificationCenter::ObserverToken token_;
};

class MediaTest : public uitest::UiTest {};

} // namespace mediatest

namespace mediatest {

// A 16-bit PCM WAV file of `frames` frames of `channels` channels, each sample `value`.
inline void writeWav(const std::filesystem::path& path, std::uint32_t frames, std::uint16_t channels,
                     std::uint32_t sampleRate, std::int16_t value) {
    std::string bytes;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += char((v >> (8 * i)) & 0xff);
    };
    auto put16 = [&](std::uint16_t v) {
        bytes += char(v & 0xff);
        bytes += char(v >> 8);
    };
    std::uint32_t dataBytes = frames * channels * 2;
    bytes += "RIFF";
    put32(36 + dataBytes);
    bytes += "WAVEfmt ";
    put32(16);
    put16(1); // PCM
    put16(channels);
    put32(sampleRate);
    put32(sampleRate * channels * 2);
    put16(std::uint16_t(channels * 2));
    put16(16);
    bytes += "data";
    put32(dataBytes);
    for (std::uint32_t i = 0; i < frames * channels; ++i)
        put16(std::uint16_t(value));
    writeFile(path, bytes);
}

} // namespace mediatest

namespace mediatest {

// A movie of uncompressed pictures (24-bit, stored bottom-up as the container keeps them) in
// an indexed AVI file, written byte by byte so a test can make it as damaged as it likes: the
// headers declare `width` by `height` at `framesPerSecond` and `declaredFrames` pictures, and
// each entry of `frames` is one picture's stored bytes, whatever their size. `codec` names the
// pictures' coding ("DIB " for uncompressed).
struct RawMovie {
    int width = 0;
    int height = 0;
    int framesPerSecond = 1;
    std::uint32_t declaredFrames = 0;
    std::vector<std::string> frames;
    std::string codec = "DIB ";
};

// The stored bytes of a picture of one colour: rows of blue, green, red, padded to 4 bytes.
inline std::string solidPicture(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const std::size_t row = (std::size_t(width) * 3 + 3) / 4 * 4;
    std::string bytes(row * std::size_t(height), '\0');
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::size_t at = std::size_t(y) * row + std::size_t(x) * 3;
            bytes[at] = char(b);
            bytes[at + 1] = char(g);
            bytes[at + 2] = char(r);
        }
    return bytes;
}

inline void writeRawMovie(const std::filesystem::path& path, const RawMovie& movie) {
    auto u32 = [](std::uint32_t v) {
        std::string s;
        for (int i = 0; i < 4; ++i)
            s += char((v >> (8 * i)) & 0xff);
        return s;
    };
    auto u16 = [](std::uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; };
    auto chunk = [&](const std::string& id, const std::string& body) {
        return id + u32(std::uint32_t(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
    };
    auto list = [&](const std::string& type, const std::string& body) { return chunk("LIST", type + body); };
    const std::uint32_t pictureBytes = std::uint32_t((movie.width * 3 + 3) / 4 * 4 * movie.height);
    std::string avih = u32(std::uint32_t(1000000 / movie.framesPerSecond)) + u32(0) + u32(0) + u32(0x10) +
                       u32(movie.declaredFrames) + u32(0) + u32(1) + u32(pictureBytes) +
                       u32(std::uint32_t(movie.width)) + u32(std::uint32_t(movie.height)) + std::string(16, '\0');
    std::string strh = "vids" + movie.codec + u32(0) + u16(0) + u16(0) + u32(0) + u32(1) +
                       u32(std::uint32_t(movie.framesPerSecond)) + u32(0) + u32(movie.declaredFrames) +
                       u32(pictureBytes) + u32(0xffffffff) + u32(0) + u16(0) + u16(0) +
                       u16(std::uint16_t(movie.width)) + u16(std::uint16_t(movie.height));
    std::string strf = u32(40) + u32(std::uint32_t(movie.width)) + u32(std::uint32_t(movie.height)) + u16(1) +
                       u16(24) + (movie.codec == "DIB " ? u32(0) : movie.codec) + u32(pictureBytes) + u32(0) +
                       u32(0) + u32(0) + u32(0);
    std::string headers = list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf)));
    std::string pictures, index;
    for (const auto& frame : movie.frames) {
        index += "00db" + u32(0x10) + u32(std::uint32_t(4 + pictures.size())) + u32(std::uint32_t(frame.size()));
        pictures += chunk("00db", frame);
    }
    std::string body = "AVI " + headers + list("movi", pictures) + chunk("idx1", index);
    writeFile(path, "RIFF" + u32(std::uint32_t(body.size())) + body);
}

} // namespace mediatest
