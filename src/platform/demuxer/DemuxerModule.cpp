// The media demuxer module, loaded on first use (see platform/media/Demuxer.h). It holds every
// call into the container library, so nothing else in the process links it.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/media/AudioTypes.h"
#include "platform/media/Demuxer.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

namespace platform {
namespace {

constexpr int kMaximumPictureSide = 16384;
constexpr int kMaximumChannels = 64;
constexpr int kMaximumSampleRate = 1'536'000;
constexpr std::size_t kMaximumPackets = 1u << 22;
constexpr std::uint32_t kMaximumPacketBytes = 1u << 20;
constexpr std::size_t kMaximumCookieBytes = 1u << 16;

constexpr int kReadBufferBytes = 1 << 16;

// The container library's reads, served from the caller's descriptor at a position of its own
// (pread), so the descriptor's offset is left as it was.
struct DescriptorSource {
    int fd;
    std::int64_t position = 0;
};

int readFromSource(void* opaque, std::uint8_t* buffer, int size) {
    auto& source = *static_cast<DescriptorSource*>(opaque);
    for (;;) {
        ssize_t n = ::pread(source.fd, buffer, std::size_t(size), off_t(source.position));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR_EOF;
        source.position += n;
        return int(n);
    }
}

std::int64_t seekInSource(void* opaque, std::int64_t offset, int whence) {
    auto& source = *static_cast<DescriptorSource*>(opaque);
    struct stat st {};
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return ::fstat(source.fd, &st) == 0 ? std::int64_t(st.st_size) : AVERROR(errno);
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += source.position;
        break;
    case SEEK_END:
        if (::fstat(source.fd, &st) != 0)
            return AVERROR(errno);
        offset += std::int64_t(st.st_size);
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    source.position = offset;
    return offset;
}

// A demuxer that asks to open another file (a reference, a playlist entry) is refused: the
// container is read from its one descriptor and nothing else.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EACCES);
}

// An open container read from a descriptor, closed on every path.
struct Container {
    AVFormatContext* context = nullptr;
    AVIOContext* io = nullptr;
    DescriptorSource source{-1};

    ~Container() {
        if (context)
            avformat_close_input(&context);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    // Opens the file at `fd` with one of `formats`' demuxers and reads its streams. Answers
    // 0, or -1 when no demuxer knows the file, -2 when its streams cannot be read.
    int open(int fd, const char* formats) {
        // The demuxers' own messages would only repeat what the caller is told; once per process.
        static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
        (void)quiet;
        source.fd = fd;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferBytes));
        if (!buffer)
            return -1;
        io = avio_alloc_context(buffer, kReadBufferBytes, 0, &source, readFromSource, nullptr, seekInSource);
        if (!io) {
            av_free(buffer);
            return -1;
        }
        context = avformat_alloc_context();
        if (!context)
            return -1;
        context->pb = io;
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        context->io_open = refuseOpen;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "format_whitelist", formats, 0);
        // On failure the library frees the context (not the caller's reader).
        int opened = avformat_open_input(&context, nullptr, nullptr, &options);
        av_dict_free(&options);
        if (opened < 0)
            return -1;
        return avformat_find_stream_info(context, nullptr) < 0 ? -2 : 0;
    }
};

double streamDuration(const AVStream& stream) {
    if (stream.duration == AV_NOPTS_VALUE || stream.duration <= 0)
        return 0;
    return double(stream.duration) * av_q2d(stream.time_base);
}

std::optional<DemuxedMovie> readMovie(int fd, const char* formats, std::string& why) {
    Container container;
    switch (container.open(fd, formats)) {
    case -1:
        why = "no known container";
        return std::nullopt;
    case -2:
        why = "its streams cannot be read";
        return std::nullopt;
    default:
        break;
    }
    const AVFormatContext& format = *container.context;
    DemuxedMovie movie;
    double longest = 0;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream& stream = *format.streams[i];
        const AVCodecParameters& codec = *stream.codecpar;
        if (codec.codec_type == AVMEDIA_TYPE_VIDEO && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            if (!movie.hasVideo && codec.width > 0 && codec.height > 0 && codec.width <= kMaximumPictureSide &&
                codec.height <= kMaximumPictureSide) {
                movie.hasVideo = true;
                movie.naturalSize = Size{double(codec.width), double(codec.height)};
            }
        } else if (codec.codec_type == AVMEDIA_TYPE_AUDIO && codec.ch_layout.nb_channels > 0) {
            movie.hasAudio = true;
        } else {
            continue;
        }
        longest = std::max(longest, streamDuration(stream));
    }
    if (format.duration != AV_NOPTS_VALUE && format.duration > 0)
        movie.duration = double(format.duration) / AV_TIME_BASE;
    else
        movie.duration = longest;
    return movie;
}

std::optional<CompressedSound> readCompressedSound(int fd, const char* formats) {
    Container container;
    if (container.open(fd, formats) != 0)
        return std::nullopt;
    AVFormatContext* context = container.context;
    int index = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        return std::nullopt;
    const AVCodecParameters& codec = *context->streams[index]->codecpar;
    CompressedSound sound;
    if (codec.codec_id == AV_CODEC_ID_MP3) {
        sound.formatID = fourCharCode(".mp3");
        sound.framesPerPacket = 1152;
    } else if (codec.codec_id == AV_CODEC_ID_AAC) {
        sound.formatID = fourCharCode("aac ");
        sound.framesPerPacket = 1024;
    } else {
        return std::nullopt;
    }
    if (codec.frame_size > 0)
        sound.framesPerPacket = std::uint32_t(codec.frame_size);
    if (codec.sample_rate <= 0 || codec.sample_rate > kMaximumSampleRate || codec.ch_layout.nb_channels <= 0 ||
        codec.ch_layout.nb_channels > kMaximumChannels)
        return std::nullopt;
    sound.sampleRate = codec.sample_rate;
    sound.channels = codec.ch_layout.nb_channels;

    // Every packet's place is checked against the file's own bytes, since the caller reads
    // the packets straight from the file.
    AVPacket* packet = av_packet_alloc();
    std::vector<std::uint8_t> check;
    bool ok = packet != nullptr;
    while (ok && av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == index) {
            ok = packet->pos >= 0 && packet->size > 0 && std::uint32_t(packet->size) <= kMaximumPacketBytes &&
                 sound.packets.size() < kMaximumPackets;
            if (ok) {
                check.resize(std::size_t(packet->size));
                ok = ::pread(fd, check.data(), check.size(), packet->pos) == ssize_t(check.size()) &&
                     std::memcmp(check.data(), packet->data, check.size()) == 0;
            }
            if (ok) {
                sound.packets.push_back(PacketPlace{packet->pos, std::uint32_t(packet->size)});
                sound.largestPacket = std::max(sound.largestPacket, std::uint32_t(packet->size));
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (!ok || sound.packets.empty())
        return std::nullopt;
    if (codec.extradata && codec.extradata_size > 0 && std::size_t(codec.extradata_size) <= kMaximumCookieBytes)
        sound.cookie.assign(codec.extradata, codec.extradata + codec.extradata_size);
    return sound;
}

constexpr DemuxerEntryPoints kEntryPoints{readMovie, readCompressedSound};

} // namespace
} // namespace platform

extern "C" __attribute__((visibility("default"))) const platform::DemuxerEntryPoints* fw_demuxer_entry_points() {
    return &platform::kEntryPoints;
}
