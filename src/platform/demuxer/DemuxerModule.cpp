// The media demuxer module, loaded on first use (see platform/media/Demuxer.h). It holds every
// call into the container library, so nothing else in the process links it.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/media/AudioTypes.h"
#include "platform/media/Demuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

namespace platform {

// The module's own decoders derive from this; callers hold it only as a handle.
struct PictureDecoder {
    virtual ~PictureDecoder() = default;
};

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
        // No protocol either: the container comes through the reader above, and a demuxer that
        // opens a file of its own in a nested container (which does not go through io_open)
        // finds no protocol it may use.
        av_dict_set(&options, "protocol_whitelist", "", 0);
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

// ---- Pictures ----

// The codecs a movie's pictures are decoded with: those that movies in the allowed containers
// carry. Anything else in a file is left undecoded, so a crafted file cannot reach the rest of
// the codec library's decoders.
constexpr std::array kPictureCodecs = {
    AV_CODEC_ID_RAWVIDEO, AV_CODEC_ID_H264,       AV_CODEC_ID_HEVC,       AV_CODEC_ID_MPEG4,
    AV_CODEC_ID_H263,     AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MJPEG,
    AV_CODEC_ID_VP8,      AV_CODEC_ID_VP9,        AV_CODEC_ID_THEORA,     AV_CODEC_ID_FLV1,
    AV_CODEC_ID_PNG,      AV_CODEC_ID_QTRLE,
};

// How far ahead of the last picture a later one is reached by decoding on; farther, the
// decoder jumps to the key picture before it.
constexpr double kDecodeOnSeconds = 2.0;

// The stream whose pictures are shown: the first picture stream of a usable size that is not
// a cover picture (as the movie's facts name it).
int pictureStreamIndex(const AVFormatContext& format) {
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream& stream = *format.streams[i];
        const AVCodecParameters& codec = *stream.codecpar;
        if (codec.codec_type == AVMEDIA_TYPE_VIDEO && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC) &&
            codec.width > 0 && codec.height > 0 && codec.width <= kMaximumPictureSide &&
            codec.height <= kMaximumPictureSide)
            return int(i);
    }
    return -1;
}

// One frame held by the decoder, with the time it is shown from (in stream ticks).
struct HeldFrame {
    AVFrame* frame = nullptr;
    std::int64_t pts = AV_NOPTS_VALUE;

    HeldFrame() : frame(av_frame_alloc()) {}
    ~HeldFrame() { av_frame_free(&frame); }
    HeldFrame(const HeldFrame&) = delete;
    HeldFrame& operator=(const HeldFrame&) = delete;
    bool held() const { return pts != AV_NOPTS_VALUE; }
    void clear() {
        av_frame_unref(frame);
        pts = AV_NOPTS_VALUE;
    }
    void take(HeldFrame& other) {
        clear();
        av_frame_move_ref(frame, other.frame);
        pts = other.pts;
        other.pts = AV_NOPTS_VALUE;
    }
};

// The colour matrix of a frame's luma and chroma: the red and blue weights of its luma.
struct LumaWeights {
    double red;
    double blue;
};

LumaWeights lumaWeights(AVColorSpace space) {
    switch (space) {
    case AVCOL_SPC_BT709:
        return {0.2126, 0.0722};
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return {0.2627, 0.0593};
    default:
        return {0.299, 0.114};
    }
}

bool isFullRangeFormat(AVPixelFormat format) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return false;
    }
}

std::uint8_t toByte(double unit) {
    return std::uint8_t(std::lround(std::clamp(unit, 0.0, 1.0) * 255.0));
}

// Turns a decoded frame of any planar or packed pixel format with a descriptor (YUV at any
// subsampling and depth, RGB, grey, palette) into opaque RGBA rows. False for the formats it
// does not read (hardware frames, floating point, raw sensor patterns) and for frames of no
// size or over the bound.
bool toRGBA(const AVFrame& frame, std::int64_t maximumPixels, DecodedPicture& out) {
    const auto format = AVPixelFormat(frame.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    const int width = frame.width, height = frame.height;
    if (!desc || width <= 0 || height <= 0 || width > kMaximumPictureSide || height > kMaximumPictureSide ||
        std::int64_t(width) * height > maximumPixels)
        return false;
    if (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER) ||
        format == AV_PIX_FMT_XYZ12LE || format == AV_PIX_FMT_XYZ12BE || desc->nb_components < 1)
        return false;
    for (int c = 0; c < desc->nb_components; ++c)
        if (desc->comp[c].depth < 1 || desc->comp[c].depth > 16)
            return false;
    const bool palette = desc->flags & AV_PIX_FMT_FLAG_PAL;
    const bool rgb = desc->flags & AV_PIX_FMT_FLAG_RGB;
    const bool chroma = !palette && !rgb && desc->nb_components >= 3;
    if ((palette && !frame.data[1]) || (rgb && desc->nb_components < 3))
        return false;

    const std::uint8_t* planes[4] = {frame.data[0], frame.data[1], frame.data[2], frame.data[3]};
    const int strides[4] = {frame.linesize[0], frame.linesize[1], frame.linesize[2], frame.linesize[3]};
    const int chromaWidth = AV_CEIL_RSHIFT(width, desc->log2_chroma_w);
    std::array<std::vector<std::uint16_t>, 3> rows;
    rows[0].resize(std::size_t(width));
    rows[1].resize(std::size_t(chroma ? chromaWidth : width));
    rows[2].resize(rows[1].size());
    auto maximum = [&](int c) { return double((1 << desc->comp[c].depth) - 1); };

    const bool fullRange = frame.color_range == AVCOL_RANGE_JPEG || isFullRangeFormat(format) ||
                           (!chroma && frame.color_range != AVCOL_RANGE_MPEG);
    const LumaWeights weights = lumaWeights(frame.colorspace);
    const double greenWeight = 1.0 - weights.red - weights.blue;
    // Limited range: luma 16-235 and chroma 16-240 at 8 bits, scaled to the depth.
    auto unitLuma = [&](std::uint16_t v) {
        const double depthScale = double(1 << desc->comp[0].depth) / 256.0;
        return fullRange ? v / maximum(0) : (v - 16.0 * depthScale) / (219.0 * depthScale);
    };
    auto unitChroma = [&](std::uint16_t v, int c) {
        const double depthScale = double(1 << desc->comp[c].depth) / 256.0;
        return fullRange ? (v - double(1 << (desc->comp[c].depth - 1))) / maximum(c)
                         : (v - 128.0 * depthScale) / (224.0 * depthScale);
    };

    out.width = width;
    out.height = height;
    out.rgba.assign(std::size_t(width) * std::size_t(height) * 4, 255);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* pixel = &out.rgba[std::size_t(y) * std::size_t(width) * 4];
        av_read_image_line2(rows[0].data(), planes, strides, desc, 0, y, 0, width, 0, 2);
        if (palette) {
            for (int x = 0; x < width; ++x, pixel += 4) {
                std::uint32_t entry;
                std::memcpy(&entry, frame.data[1] + 4 * std::size_t(rows[0][std::size_t(x)] & 0xff), 4);
                pixel[0] = std::uint8_t(entry >> 16);
                pixel[1] = std::uint8_t(entry >> 8);
                pixel[2] = std::uint8_t(entry);
            }
        } else if (rgb) {
            av_read_image_line2(rows[1].data(), planes, strides, desc, 0, y, 1, width, 0, 2);
            av_read_image_line2(rows[2].data(), planes, strides, desc, 0, y, 2, width, 0, 2);
            for (int x = 0; x < width; ++x, pixel += 4)
                for (int c = 0; c < 3; ++c)
                    pixel[c] = toByte(rows[std::size_t(c)][std::size_t(x)] / maximum(c));
        } else if (chroma) {
            const int chromaY = y >> desc->log2_chroma_h;
            av_read_image_line2(rows[1].data(), planes, strides, desc, 0, chromaY, 1, chromaWidth, 0, 2);
            av_read_image_line2(rows[2].data(), planes, strides, desc, 0, chromaY, 2, chromaWidth, 0, 2);
            for (int x = 0; x < width; ++x, pixel += 4) {
                const std::size_t cx = std::size_t(x >> desc->log2_chroma_w);
                const double luma = unitLuma(rows[0][std::size_t(x)]);
                const double blueDifference = unitChroma(rows[1][cx], 1);
                const double redDifference = unitChroma(rows[2][cx], 2);
                const double red = luma + 2 * (1 - weights.red) * redDifference;
                const double blue = luma + 2 * (1 - weights.blue) * blueDifference;
                const double green = (luma - weights.red * red - weights.blue * blue) / greenWeight;
                pixel[0] = toByte(red);
                pixel[1] = toByte(green);
                pixel[2] = toByte(blue);
            }
        } else {
            for (int x = 0; x < width; ++x, pixel += 4)
                pixel[0] = pixel[1] = pixel[2] = toByte(unitLuma(rows[0][std::size_t(x)]));
        }
    }
    return true;
}

// a - b > gap, for stream times that may come from anywhere in the 64-bit range.
bool fartherThan(std::int64_t a, std::int64_t b, std::int64_t gap) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference))
        return a > b;
    return difference > gap;
}

// A movie's picture stream with its decoder, and where decoding stands: the picture answered
// last, and a picture decoded ahead of the time asked for, kept for a later time.
class StreamPictureDecoder final : public PictureDecoder {
public:
    ~StreamPictureDecoder() override {
        avcodec_free_context(&codec_);
        av_packet_free(&packet_);
    }

    bool open(int fd, const char* formats, std::int64_t maximumPixels) {
        if (!packet_ || !ahead_.frame || !decoded_.frame || container_.open(fd, formats) != 0)
            return false;
        AVFormatContext* context = container_.context;
        const int index = pictureStreamIndex(*context);
        if (index < 0)
            return false;
        const AVStream& stream = *context->streams[index];
        const AVCodecParameters& parameters = *stream.codecpar;
        if (std::find(kPictureCodecs.begin(), kPictureCodecs.end(), parameters.codec_id) == kPictureCodecs.end())
            return false;
        const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
        if (!codec || stream.time_base.num <= 0 || stream.time_base.den <= 0)
            return false;
        codec_ = avcodec_alloc_context3(codec);
        if (!codec_ || avcodec_parameters_to_context(codec_, &parameters) < 0)
            return false;
        // One thread: the picture is wanted now, on the caller's thread, not some frames later.
        codec_->thread_count = 1;
        codec_->max_pixels = maximumPixels;
        if (avcodec_open2(codec_, codec, nullptr) < 0)
            return false;
        // Only the picture stream's packets are read from now on.
        for (unsigned i = 0; i < context->nb_streams; ++i)
            if (int(i) != index)
                context->streams[i]->discard = AVDISCARD_ALL;
        stream_ = index;
        timeBase_ = stream.time_base;
        startTime_ = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
        maximumPixels_ = maximumPixels;
        return true;
    }

    bool pictureAt(double seconds, int maximumPackets, DecodedPicture& out) {
        const std::int64_t target = ticksAt(seconds);
        if (shownPts_ != AV_NOPTS_VALUE && target >= shownPts_ && (ahead_.held() ? ahead_.pts > target : ended_))
            return false; // the picture answered last is still the one at this time
        if (worthSeeking(target))
            seek(target);

        // The last picture at or before the target wins; the first after it waits in `ahead_`.
        HeldFrame best;
        int packets = 0;
        while (!ended_) {
            if (ahead_.held()) {
                if (ahead_.pts > target)
                    break;
                best.take(ahead_);
                continue;
            }
            const int received = receive();
            if (received > 0) {
                ahead_.take(decoded_);
                continue;
            }
            if (received < 0) {
                ended_ = true;
                break;
            }
            if (packets++ >= maximumPackets)
                break;
            feed();
        }
        if (!best.held() || best.pts == shownPts_)
            return false;
        DecodedPicture picture;
        if (!toRGBA(*best.frame, maximumPixels_, picture))
            return false;
        shownPts_ = best.pts;
        out = std::move(picture);
        return true;
    }

private:
    // The stream time of `seconds` into the movie, saturated to the stream's ticks.
    std::int64_t ticksAt(double seconds) const {
        constexpr double kLimit = 9e18;
        const double ticks = double(startTime_) + seconds / av_q2d(timeBase_);
        if (std::isnan(ticks))
            return startTime_;
        return std::int64_t(std::clamp(ticks, -kLimit, kLimit));
    }

    // Whether to jump to the key picture before `target` rather than decode on to it: going
    // back, or going far ahead when the key picture lies beyond where decoding stands.
    bool worthSeeking(std::int64_t target) const {
        if (decodedPts_ == AV_NOPTS_VALUE)
            return fartherThan(target, startTime_, onward());
        if (shownPts_ != AV_NOPTS_VALUE && target < shownPts_)
            return true;
        if (!fartherThan(target, decodedPts_, onward()))
            return false;
        const AVIndexEntry* key =
            avformat_index_get_entry_from_timestamp(container_.context->streams[stream_], target, AVSEEK_FLAG_BACKWARD);
        return !key || key->timestamp > decodedPts_;
    }

    std::int64_t onward() const { return std::int64_t(kDecodeOnSeconds / av_q2d(timeBase_)); }

    // Jumps to the key picture at or before `target`; a file that cannot seek decodes on.
    void seek(std::int64_t target) {
        if (av_seek_frame(container_.context, stream_, target, AVSEEK_FLAG_BACKWARD) < 0)
            return;
        avcodec_flush_buffers(codec_);
        ahead_.clear();
        decodedPts_ = AV_NOPTS_VALUE;
        draining_ = ended_ = false;
    }

    // The next decoded frame into `decoded_`: 1, 0 when the decoder needs a packet first, -1
    // when it has given out everything.
    int receive() {
        const int received = avcodec_receive_frame(codec_, decoded_.frame);
        if (received == AVERROR(EAGAIN))
            return draining_ ? -1 : 0;
        if (received < 0)
            return -1;
        std::int64_t pts = decoded_.frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) // an untimed frame follows the one before it
            pts = decodedPts_ == AV_NOPTS_VALUE ? startTime_ : decodedPts_ + (decodedPts_ < INT64_MAX ? 1 : 0);
        decoded_.pts = decodedPts_ = pts;
        return 1;
    }

    // Hands the decoder the next packet of the picture stream; at the file's end (or a read
    // error) the decoder is told to give out what it holds.
    void feed() {
        for (;;) {
            if (av_read_frame(container_.context, packet_) < 0) {
                avcodec_send_packet(codec_, nullptr);
                draining_ = true;
                return;
            }
            const bool ours = packet_->stream_index == stream_;
            // A packet the decoder refuses is skipped: the pictures around it still show.
            if (ours)
                avcodec_send_packet(codec_, packet_);
            av_packet_unref(packet_);
            if (ours)
                return;
        }
    }

    Container container_;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = av_packet_alloc();
    int stream_ = -1;
    AVRational timeBase_{1, 1};
    std::int64_t startTime_ = 0;
    std::int64_t maximumPixels_ = 0;
    std::int64_t shownPts_ = AV_NOPTS_VALUE;   // the picture answered last
    std::int64_t decodedPts_ = AV_NOPTS_VALUE; // the last frame out of the decoder
    HeldFrame ahead_;
    HeldFrame decoded_;
    bool draining_ = false; // the file's end was reached: the decoder gives out what it holds
    bool ended_ = false;    // and then held nothing more
};

PictureDecoder* openPictures(int fd, const char* formats, std::int64_t maximumPixels) {
    auto decoder = std::make_unique<StreamPictureDecoder>();
    return decoder->open(fd, formats, maximumPixels) ? decoder.release() : nullptr;
}

void closePictures(PictureDecoder* decoder) {
    delete decoder;
}

bool pictureAt(PictureDecoder* decoder, double seconds, int maximumPackets, DecodedPicture& picture) {
    return decoder && static_cast<StreamPictureDecoder*>(decoder)->pictureAt(seconds, maximumPackets, picture);
}

constexpr DemuxerEntryPoints kEntryPoints{readMovie, readCompressedSound, openPictures, closePictures, pictureAt};

} // namespace
} // namespace platform

extern "C" __attribute__((visibility("default"))) const platform::DemuxerEntryPoints* fw_demuxer_entry_points() {
    return &platform::kEntryPoints;
}
