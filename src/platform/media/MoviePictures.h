#pragma once
// The pictures of a movie, decoded from its file as they are asked for: pictureAt(t) answers
// the picture the movie shows at t seconds (the last one whose time has come), as an image.
//
// The movie is read from the descriptor its owner opened beneath its folder (the player's),
// which this object keeps; nothing is opened by path. The work of one call is bounded: the
// decoder reads at most kMaximumPacketsPerPicture packets and makes at most one picture, so a
// call does only what one picture needs, and a crafted file cannot hold the caller. Where the
// bound is reached first, or the file is damaged, the last good picture stays (none before the
// first), and a later call goes on from where this one stopped. Pictures larger than
// kMaximumPixels are not decoded.
//
// Owned by one caller (the movie player); used on one thread at a time (the main thread).
#include <cstdint>
#include <memory>

#include "platform/foundation/Folder.h"
#include "platform/ui/Image.h"

namespace platform {

struct PictureDecoder;
struct DemuxerEntryPoints;

class MoviePictures {
public:
    static constexpr std::int64_t kMaximumPixels = 4096 * 2304;
    static constexpr int kMaximumPacketsPerPicture = 120;

    // The pictures of the movie open at `fd` (taken over), read by the container formats in
    // `formats`; nullptr when the demuxer cannot be loaded or the movie has no picture stream it
    // can decode.
    static std::unique_ptr<MoviePictures> open(UniqueFd fd, const char* formats);
    ~MoviePictures();
    MoviePictures(const MoviePictures&) = delete;
    MoviePictures& operator=(const MoviePictures&) = delete;

    // The picture shown at `seconds` into the movie; nullptr while there is none.
    std::shared_ptr<const Image> pictureAt(double seconds);

private:
    MoviePictures(UniqueFd fd, const DemuxerEntryPoints& module, PictureDecoder* decoder)
        : fd_(std::move(fd)), module_(module), decoder_(decoder) {}

    UniqueFd fd_;
    const DemuxerEntryPoints& module_;
    PictureDecoder* decoder_;
    std::shared_ptr<const Image> shown_;
};

} // namespace platform
