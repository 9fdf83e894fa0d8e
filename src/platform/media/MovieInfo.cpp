/*
 * Turns a movie file into a MovieInfo by way of the demuxer module, or into an Error in the URL or
 * movie-player domain. The path form opens the file beneath the readable folder, maps an opening
 * failure to one of two URL codes and passes the descriptor on. The descriptor form asks the
 * demuxer, then checks that the container holds a picture or sound stream and a usable length
 * before copying the fields over.
 */
#include "platform/media/MovieInfo.h"

#include <cmath>

#include "platform/media/Demuxer.h"

namespace platform {
namespace {

// The longest length taken as real; anything beyond is a corrupt header.
constexpr double kMaximumDuration = 7 * 24 * 3600.0;

Error makeError(std::int64_t code, const char* domain, std::string description) {
    return Error{domain, code, std::move(description), {}};
}

} // namespace

std::optional<MovieInfo> MovieInfo::read(const std::filesystem::path& given, const ReadableFolder& readable,
                                         Error* error) {
    Error opening;
    const UniqueFd fd = readable.openForReading(given, &opening);
    if (!fd) {
        const std::string name = given.filename().string();
        // isMissing decides the code: a missing file gives kURLErrorFileDoesNotExist, and any
        // other opening failure gives kURLErrorNoPermissionsToReadFile with the folder's own
        // description added.
        if (error) {
            *error = ReadableFolder::isMissing(opening)
                         ? makeError(kURLErrorFileDoesNotExist, kURLErrorDomain,
                                     "The file \"" + name + "\" does not exist.")
                         : makeError(kURLErrorNoPermissionsToReadFile, kURLErrorDomain,
                                     "The file \"" + name + "\" cannot be read: " + opening.localizedDescription);
        }
        return std::nullopt;
    }
    return read(fd.get(), given.filename().string(), error);
}

std::optional<MovieInfo> MovieInfo::read(int fd, const std::string& name, Error* error) {
    auto fail = [&](Error e) -> std::optional<MovieInfo> {
        if (error)
            *error = std::move(e);
        return std::nullopt;
    };
    auto unplayable = [&](const std::string& why) {
        return fail(makeError(kMoviePlayerErrorCannotPlay, kMoviePlayerErrorDomain,
                              "The movie \"" + name + "\" cannot be played: " + why));
    };

    std::string why;
    auto movie = demuxMovie(fd, kContainerFormats, why);
    if (!movie)
        return unplayable(why);
    if (!movie->hasVideo && !movie->hasAudio)
        return unplayable("no picture or sound");
    // The length must be finite, above zero and at most a week (604800 s): a NaN, 0 or 1e9 from a
    // damaged header all end as "no length".
    if (!std::isfinite(movie->duration) || movie->duration <= 0 || movie->duration > kMaximumDuration)
        return unplayable("no length");
    MovieInfo info;
    info.duration = movie->duration;
    info.naturalSize = movie->naturalSize;
    info.hasVideo = movie->hasVideo;
    info.hasAudio = movie->hasAudio;
    return info;
}

} // namespace platform
