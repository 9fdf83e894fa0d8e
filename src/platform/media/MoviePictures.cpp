/*
 * Wraps the demuxer module's picture decoder. open() needs both a descriptor and the module, and
 * opens a decoder limited to kMaximumPixels; the object then keeps the descriptor, and the
 * destructor body closes the decoder before fd_ is destroyed, so the decoder never outlives what
 * it reads.
 */
#include "platform/media/MoviePictures.h"

#include "platform/media/Demuxer.h"

namespace platform {

std::unique_ptr<MoviePictures> MoviePictures::open(UniqueFd fd, const char* formats) {
    const DemuxerEntryPoints* module = demuxer();
    if (!fd || !module)
        return nullptr;
    PictureDecoder* decoder = module->openPictures(fd.get(), formats, kMaximumPixels);
    if (!decoder)
        return nullptr;
    return std::unique_ptr<MoviePictures>(new MoviePictures(std::move(fd), *module, decoder));
}

MoviePictures::~MoviePictures() {
    module_.closePictures(decoder_);
}

std::shared_ptr<const Image> MoviePictures::pictureAt(double seconds) {
    DecodedPicture picture;
    // A false answer leaves shown_ as it was, so the last good picture, or nullptr before the
    // first, is answered again.
    if (module_.pictureAt(decoder_, seconds, kMaximumPacketsPerPicture, picture))
        shown_ = std::make_shared<Image>(picture.width, picture.height, std::move(picture.rgba), std::string());
    return shown_;
}

} // namespace platform
