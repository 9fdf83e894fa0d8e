// Any bytes as a movie file a player was given (a downloaded video ad, say): its facts are read
// as the player reads them, and when it has pictures they are decoded at times forwards, back
// and past the end, as a player's view asks for them. Nothing may crash or run unbounded, and
// every picture answered has a size within the decoder's bound and its whole pixels.
#include "FuzzSupport.h"

#include <fstream>

#include "platform/foundation/ReadableFolder.h"
#include "platform/media/MovieInfo.h"
#include "platform/media/MoviePictures.h"
#include "support/FoldersByPath.h"

namespace {

void checkPicture(const std::shared_ptr<const platform::Image>& picture) {
    if (!picture)
        return;
    const std::int64_t width = picture->pixelWidth(), height = picture->pixelHeight();
    FUZZ_CHECK(width > 0 && height > 0);
    FUZZ_CHECK(width * height <= platform::MoviePictures::kMaximumPixels);
    FUZZ_CHECK(picture->pixels().size() == std::size_t(width * height * 4));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fwfuzz::ScratchFolder scratch;
    {
        std::ofstream out(scratch.path() / "movie.avi", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const platform::ReadableFolder folder = fwtest::grantAt(scratch.path());
    platform::UniqueFd fd = folder.openForReading(scratch.path() / "movie.avi");
    FUZZ_CHECK(fd);
    const auto info = platform::MovieInfo::read(fd.get(), "movie.avi");
    if (!info || !info->hasVideo)
        return 0;
    auto pictures = platform::MoviePictures::open(std::move(fd), platform::MovieInfo::kContainerFormats);
    if (!pictures)
        return 0;
    const double length = info->duration;
    for (double at : {0.0, length / 2, length / 4, length, length + 1, 0.0})
        checkPicture(pictures->pictureAt(at));
    return 0;
}
