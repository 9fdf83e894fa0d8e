#pragma once
// The demuxer: reads which streams a media container holds and where a compressed sound's
// packets lie, and decodes a movie's pictures one at a time as they are asked for. It lives in
// a module of its own that is loaded while the process runs, ahead of the first movie or
// compressed sound or at its opening, always off the main thread (Module.h): the container
// library and the codec libraries it pulls in are large, and a process that never plays media
// should not pay for loading them at start-up.
//
// A container is read from the one descriptor the caller opened, by the demuxers the caller
// names; the container library opens no file at all (a demuxer that asks for another file is
// refused), so a crafted file cannot make the reader open anything else. The descriptor is
// read at positions of the reader's own: its offset is left as it was. The forms taking a
// path open it beneath the folder the caller may read (ReadableFolder.h). Any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/ReadableFolder.h"
#include "platform/ui/Geometry.h"

namespace platform {

// What a movie container holds; `duration` is the container's own length, or the longest
// stream's when the container gives none (0 when neither is known).
struct DemuxedMovie {
    double duration = 0;
    Size naturalSize;
    bool hasVideo = false;
    bool hasAudio = false;
};

// Where one compressed packet lies in its file.
struct PacketPlace {
    std::int64_t offset;
    std::uint32_t size;
};

// A compressed (MP3 or AAC) sound's layout: every packet's place, checked against the file's
// own bytes, and the codec's configuration (the magic cookie).
struct CompressedSound {
    std::uint32_t formatID = 0;
    std::uint32_t framesPerPacket = 0;
    int sampleRate = 0;
    int channels = 0;
    std::vector<PacketPlace> packets;
    std::uint32_t largestPacket = 0;
    std::vector<std::uint8_t> cookie;
};

// A movie's picture stream opened for decoding, owned by the module (see MoviePictures.h).
struct PictureDecoder;

// One decoded picture as 8-bit RGBA rows, top to bottom, opaque.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // width × height × 4
};

// The module's entry points. The readers answer nullopt for a file they cannot read; `why`
// says what went wrong with a movie.
//
// `openPictures` opens the first picture stream of the movie open at `fd` (which the caller
// keeps open until `closePictures`) with a decoder of the movie codecs the module allows, for
// pictures of at most `maximumPixels`; nullptr when there is none it can decode.
// `pictureAt` moves the decoder towards the picture shown at `seconds` of the movie, reading
// at most `maximumPackets` packets, and answers true with that picture in `picture` when it
// found one other than the last it answered; false leaves the caller with what it had (the
// work bound was reached first, the stream ended or the file is damaged there).
struct DemuxerEntryPoints {
    std::optional<DemuxedMovie> (*readMovie)(int fd, const char* formats, std::string& why);
    std::optional<CompressedSound> (*readCompressedSound)(int fd, const char* formats);
    PictureDecoder* (*openPictures)(int fd, const char* formats, std::int64_t maximumPixels);
    void (*closePictures)(PictureDecoder* decoder);
    bool (*pictureAt)(PictureDecoder* decoder, double seconds, int maximumPackets, DecodedPicture& picture);
};

// The loaded module's entry points, or nullptr when it cannot be loaded (said once in the log).
// On the main thread, a module not loaded yet is waited for (Module::entryFunction).
const DemuxerEntryPoints* demuxer();

// What the movie open at `fd` holds, read by the demuxers named in `formats`; nullopt (and
// `why`) when the module cannot be loaded or the file is no movie.
std::optional<DemuxedMovie> demuxMovie(int fd, const char* formats, std::string& why);
// The same for the movie at `path`, opened beneath `readable`; nullopt (and `why`) when it
// cannot be opened there too.
std::optional<DemuxedMovie> demuxMovie(const std::filesystem::path& path, const ReadableFolder& readable,
                                       const char* formats, std::string& why);
// The layout of the compressed sound open at `fd`; nullopt when the module cannot be loaded
// or the file holds no such sound.
std::optional<CompressedSound> demuxCompressedSound(int fd, const char* formats);
std::optional<CompressedSound> demuxCompressedSound(const std::filesystem::path& path,
                                                    const ReadableFolder& readable, const char* formats);

} // namespace platform
