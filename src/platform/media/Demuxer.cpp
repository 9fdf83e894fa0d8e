/*
 * Front for the demuxer module: each function fetches the module's entry points and, when the
 * module could be loaded, hands the descriptor and the format list on to them. The path forms
 * first open the file beneath the readable folder, then call the descriptor forms, so the reading
 * always goes through one descriptor.
 */
#include "platform/media/Demuxer.h"

#include "platform/media/Module.h"

namespace platform {

const DemuxerEntryPoints* demuxer() {
    return moduleEntryPoints<DemuxerEntryPoints>(demuxerModule());
}

std::optional<DemuxedMovie> demuxMovie(int fd, const char* formats, std::string& why) {
    const DemuxerEntryPoints* reader = demuxer();
    // A module that cannot be loaded is reported through `why`, the same out-parameter the
    // module's reader fills for a file it cannot read.
    if (!reader) {
        why = "no demuxer is available";
        return std::nullopt;
    }
    return reader->readMovie(fd, formats, why);
}

std::optional<DemuxedMovie> demuxMovie(const std::filesystem::path& path, const ReadableFolder& readable,
                                       const char* formats, std::string& why) {
    Error error;
    const UniqueFd fd = readable.openForReading(path, &error);
    if (!fd) {
        why = error.localizedDescription;
        return std::nullopt;
    }
    return demuxMovie(fd.get(), formats, why);
}

std::optional<CompressedSound> demuxCompressedSound(int fd, const char* formats) {
    const DemuxerEntryPoints* reader = demuxer();
    // Unlike the movie form this gives no reason: nullopt alone stands for a module that cannot be
    // loaded, a file that cannot be opened and a file the reader rejects.
    if (!reader)
        return std::nullopt;
    return reader->readCompressedSound(fd, formats);
}

std::optional<CompressedSound> demuxCompressedSound(const std::filesystem::path& path,
                                                    const ReadableFolder& readable, const char* formats) {
    const UniqueFd fd = readable.openForReading(path);
    if (!fd)
        return std::nullopt;
    return demuxCompressedSound(fd.get(), formats);
}

} // namespace platform
