/*
 * Opens sound files for reading through numbered handles and answers their properties and packets.
 * At open, the file is read once beneath the reader's folder. The demuxer is tried first for
 * compressed sound; otherwise the sound decoder opens it as linear PCM with one frame per packet.
 * Each open file lives in a global map from handle to shared pointer, guarded by one mutex.
 * Property and packet calls look the handle up and keep their own reference, and packet reads also
 * lock the file's own mutex. Closing removes the handle, so later calls answer not-open, but a
 * read already under way keeps the file alive until it finishes.
 */
#include "platform/media/AudioFile.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/media/Demuxer.h"
#include "platform/media/SoundDecoder.h"

namespace platform {
namespace {

// Limits on what the decoder reports at open; a file outside them is refused as an unsupported
// type rather than read.
constexpr int kMaximumChannels = 64;
constexpr int kMaximumSampleRate = 1'536'000;

// One open file. Decoded files go through the sound decoder; compressed ones (MP3, AAC) are
// read as their own packets, located once by the demuxer and then read straight from the file.
struct OpenAudioFile {
    AudioStreamDescription format;
    // Serialises packet reads on one file, which share the decoder's read position.
    std::mutex mutex;
    // Decoded.
    const SoundDecoderEntryPoints* decoder = nullptr;
    DecodedSound* sound = nullptr;
    DecodedSoundInfo info;
    // Lets sequential reads skip the seek; -1 after a failed read forces one on the next read.
    std::int64_t position = 0; // the next frame the decoder will read
    // The file, opened once beneath the reader's folder; both kinds read from it.
    UniqueFd fd;
    // Compressed.
    bool compressed = false;
    std::vector<PacketPlace> packets;
    std::uint32_t largestPacket = 0;
    std::vector<std::uint8_t> cookie;

    // Decoded sound has one frame per packet, so its packet count is its frame count.
    std::uint64_t packetCount() const { return compressed ? packets.size() : std::uint64_t(info.frames); }
    // For example, 100 compressed packets of 1152 frames at 44100 Hz last about 2.61 seconds;
    // decoded sound gives frames divided by the sample rate.
    double duration() const { return double(packetCount()) * format.framesPerPacket / format.sampleRate; }

    ~OpenAudioFile() {
        // A file refused after the decoder opened it still reaches here when its last pointer
        // goes, so the decoder's handle is closed.
        if (sound)
            decoder->close(sound);
    }
};

// Containers that may hold compressed sound, and nothing that names further files.
constexpr const char* kCompressedContainers = "mp3,aac,mov,mp4,m4a,3gp,3g2,mj2";

// Reads the file as compressed sound when it is MP3 or AAC; false for anything else (which
// the sound decoder then tries).
bool openCompressed(OpenAudioFile& file) {
    // On success, the packet table, largest packet size and cookie are moved out of the demuxer's
    // result; the format keeps its defaults for every field not set below.
    auto sound = demuxCompressedSound(file.fd.get(), kCompressedContainers);
    if (!sound)
        return false;
    file.packets = std::move(sound->packets);
    file.largestPacket = sound->largestPacket;
    file.cookie = std::move(sound->cookie);
    file.compressed = true;
    AudioStreamDescription& d = file.format;
    d.sampleRate = sound->sampleRate;
    d.formatID = sound->formatID;
    d.channelsPerFrame = std::uint32_t(sound->channels);
    d.framesPerPacket = sound->framesPerPacket;
    return true;
}

// Handles count up from 1 and are never reused, so a null handle never names a file and a closed
// handle stays unknown.
std::mutex gRegistryMutex;
std::map<std::uintptr_t, std::shared_ptr<OpenAudioFile>> gOpenFiles;
std::uintptr_t gNextHandle = 1;

std::shared_ptr<OpenAudioFile> lookUp(AudioFileID id) {
    std::lock_guard lock(gRegistryMutex);
    auto found = gOpenFiles.find(reinterpret_cast<std::uintptr_t>(id));
    // Returns a shared pointer, so the file outlives an AudioFileClose made while the caller still
    // uses it.
    return found == gOpenFiles.end() ? nullptr : found->second;
}

AudioStreamDescription decodedFormat(const DecodedSoundInfo& info) {
    AudioStreamDescription d;
    const bool asFloat = info.asFloat;
    // Float samples take 4 bytes and integer ones 2 bytes. For example, 16-bit stereo gives 4
    // bytes per frame, and so 4 bytes per packet.
    std::uint32_t bytesPerSample = asFloat ? 4 : 2;
    d.sampleRate = info.sampleRate;
    d.formatID = kAudioFormatLinearPCM;
    d.formatFlags = AudioFormatFlags::IsPacked |
                    (asFloat ? AudioFormatFlags::IsFloat : AudioFormatFlags::IsSignedInteger);
    d.channelsPerFrame = std::uint32_t(info.channels);
    d.bitsPerChannel = bytesPerSample * 8;
    d.bytesPerFrame = bytesPerSample * d.channelsPerFrame;
    d.bytesPerPacket = d.bytesPerFrame;
    d.framesPerPacket = 1;
    return d;
}

// Writes a fixed-size value into a property buffer.
template <typename T> OSStatus copyOut(const T& value, std::uint32_t* ioDataSize, void* outData) {
    // The caller's size must cover the whole value; on success it is set to the bytes written.
    if (!ioDataSize || !outData)
        return kAudioParameterError;
    if (*ioDataSize < sizeof(T))
        return kAudioFileBadPropertySizeError;
    std::memcpy(outData, &value, sizeof(T));
    *ioDataSize = sizeof(T);
    return kAudioNoError;
}

// Reads whole packets while they fit, straight from the file.
OSStatus readCompressed(OpenAudioFile& file, std::uint32_t* ioNumBytes, AudioPacketDescription* descriptions,
                        std::int64_t startingPacket, std::uint32_t* ioNumPackets, void* outBuffer) {
    // Both counts are reset before the loop, so a call that reads nothing answers zero packets and
    // zero bytes.
    const std::uint32_t capacity = *ioNumBytes, wanted = *ioNumPackets;
    *ioNumBytes = 0;
    *ioNumPackets = 0;
    std::uint32_t bytes = 0, count = 0;
    auto* out = static_cast<std::uint8_t*>(outBuffer);
    // A starting packet at or past the end reads nothing and still succeeds.
    for (std::uint64_t i = std::uint64_t(startingPacket); i < file.packets.size() && count < wanted; ++i) {
        const PacketPlace& place = file.packets[i];
        // Compared as remaining room, so the sum cannot overflow. For example, with 1000 bytes of
        // room and packets of 400, two fit and the third stops the read.
        if (place.size > capacity - bytes)
            break;
        if (::pread(file.fd.get(), out + bytes, place.size, place.offset) != ssize_t(place.size))
            break; // a read error ends the sound here
        // Each description gives the packet's offset within the caller's buffer and its size.
        if (descriptions)
            descriptions[count] = AudioPacketDescription{std::int64_t(bytes), 0, place.size};
        bytes += place.size;
        ++count;
    }
    *ioNumBytes = bytes;
    *ioNumPackets = count;
    return kAudioNoError;
}

} // namespace

// Reads the most significant byte first and shows each unprintable byte as '?'.
std::string fourCharCodeText(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = char((code >> shift) & 0xff);
        text += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return text;
}

OSStatus AudioFileOpenURL(const URL& url, AudioFilePermissions permissions, AudioFileTypeID typeHint,
                          AudioFileID* outAudioFile, const ReadableFolder& readable) {
    (void)typeHint; // files are recognised by their contents
    if (!outAudioFile)
        return kAudioParameterError;
    *outAudioFile = nullptr;
    if (permissions != kAudioFileReadPermission)
        return kAudioFilePermissionsError;
    if (!url.isFileURL())
        return kAudioFileFileNotFoundError;
    // Only a file inside the folder this reader may read, opened once beneath it; everything
    // after reads from that descriptor.
    Error error;
    UniqueFd fd = readable.openForReading(url, &error);
    if (!fd)
        return ReadableFolder::isMissing(error) ? kAudioFileFileNotFoundError : kAudioFilePermissionsError;

    auto file = std::make_shared<OpenAudioFile>();
    file->fd = std::move(fd);
    // Compressed containers are tried first, and only when they fail does the sound decoder try.
    if (!openCompressed(*file)) {
        file->decoder = soundDecoder();
        if (!file->decoder)
            return kAudioFileUnsupportedFileTypeError;
        file->sound = file->decoder->open(file->fd.get(), file->info);
        // Returning here drops the only reference, and the destructor closes whatever the decoder
        // opened.
        if (!file->sound || file->info.channels <= 0 || file->info.channels > kMaximumChannels ||
            file->info.sampleRate <= 0 || file->info.sampleRate > kMaximumSampleRate || file->info.frames < 0)
            return kAudioFileUnsupportedFileTypeError;
        file->format = decodedFormat(file->info);
    }

    // The file is registered only once it is fully set up, so a handle never names a half-opened
    // file.
    std::lock_guard lock(gRegistryMutex);
    std::uintptr_t handle = gNextHandle++;
    gOpenFiles.emplace(handle, std::move(file));
    *outAudioFile = reinterpret_cast<AudioFileID>(handle);
    return kAudioNoError;
}

OSStatus AudioFileGetPropertyInfo(AudioFileID id, AudioFilePropertyID property, std::uint32_t* outDataSize,
                                  std::uint32_t* isWritable) {
    auto file = lookUp(id);
    if (!file)
        return kAudioFileNotOpenError;
    std::uint32_t size = 0;
    if (property == kAudioFilePropertyDataFormat)
        size = sizeof(AudioStreamDescription);
    else if (property == kAudioFilePropertyPacketSizeUpperBound)
        size = sizeof(std::uint32_t);
    else if (property == kAudioFilePropertyMagicCookieData)
        size = std::uint32_t(file->cookie.size()); // decoded PCM carries none
    else if (property == kAudioFilePropertyAudioDataPacketCount)
        size = sizeof(std::uint64_t);
    else if (property == kAudioFilePropertyEstimatedDuration)
        size = sizeof(double);
    else
        return kAudioFileUnsupportedPropertyError;
    if (outDataSize)
        *outDataSize = size;
    // No property can be written, so this is always 0.
    if (isWritable)
        *isWritable = 0;
    return kAudioNoError;
}

OSStatus AudioFileGetProperty(AudioFileID id, AudioFilePropertyID property, std::uint32_t* ioDataSize,
                              void* outData) {
    auto file = lookUp(id);
    if (!file)
        return kAudioFileNotOpenError;
    if (property == kAudioFilePropertyDataFormat)
        return copyOut(file->format, ioDataSize, outData);
    if (property == kAudioFilePropertyPacketSizeUpperBound)
        return copyOut(file->compressed ? file->largestPacket : file->format.bytesPerPacket, ioDataSize,
                       outData);
    if (property == kAudioFilePropertyAudioDataPacketCount)
        return copyOut(file->packetCount(), ioDataSize, outData);
    if (property == kAudioFilePropertyEstimatedDuration)
        return copyOut(file->duration(), ioDataSize, outData);
    if (property == kAudioFilePropertyMagicCookieData) {
        // A null buffer is accepted only with a size of zero, which succeeds when the cookie is
        // empty.
        if (!ioDataSize || (!outData && *ioDataSize > 0))
            return kAudioParameterError;
        if (*ioDataSize < file->cookie.size())
            return kAudioFileBadPropertySizeError;
        std::copy(file->cookie.begin(), file->cookie.end(), static_cast<std::uint8_t*>(outData));
        *ioDataSize = std::uint32_t(file->cookie.size());
        return kAudioNoError;
    }
    return kAudioFileUnsupportedPropertyError;
}

OSStatus AudioFileReadPackets(AudioFileID id, bool useCache, std::uint32_t* ioNumBytes,
                              AudioPacketDescription* outPacketDescriptions, std::int64_t startingPacket,
                              std::uint32_t* ioNumPackets, void* outBuffer) {
    (void)useCache;
    auto file = lookUp(id);
    if (!file)
        return kAudioFileNotOpenError;
    if (!ioNumBytes || !ioNumPackets || (!outBuffer && *ioNumPackets > 0))
        return kAudioParameterError;
    if (startingPacket < 0)
        return kAudioFileInvalidPacketOffsetError;
    // Held across the seek and the read, so two readers of one file cannot move each other's
    // position in between.
    std::lock_guard lock(file->mutex);
    if (file->compressed)
        return readCompressed(*file, ioNumBytes, outPacketDescriptions, startingPacket, ioNumPackets,
                              outBuffer);
    const std::uint32_t packetSize = file->format.bytesPerPacket;
    std::int64_t available = std::max<std::int64_t>(0, file->info.frames - startingPacket);
    // The smallest of the packets asked for, those that fit in the buffer, and those left. For
    // example, 1024 packets asked, a 2048-byte buffer at 4 bytes each (512) and 300 frames left
    // gives 300.
    std::int64_t wanted =
        std::min<std::int64_t>({std::int64_t(*ioNumPackets), std::int64_t(*ioNumBytes / packetSize), available});
    *ioNumPackets = 0;
    *ioNumBytes = 0;
    if (wanted <= 0)
        return kAudioNoError;
    // Consecutive reads continue from where the last one ended and skip the seek.
    if (file->position != startingPacket) {
        if (file->decoder->seek(file->sound, startingPacket) < 0)
            return kAudioFileInvalidPacketOffsetError;
        file->position = startingPacket;
    }
    std::int64_t read = 0;
    std::size_t bytes = 0;
    const auto samples = std::size_t(wanted) * file->format.channelsPerFrame;
    if (file->info.asFloat) {
        // Decoded into a buffer of its own; only the bytes of the frames actually read reach the
        // caller.
        std::vector<float> decoded(samples);
        read = file->decoder->readFloat(file->sound, decoded.data(), wanted);
        bytes = std::size_t(std::max<std::int64_t>(read, 0)) * packetSize;
        std::memcpy(outBuffer, decoded.data(), bytes);
    } else {
        std::vector<short> decoded(samples);
        read = file->decoder->readShort(file->sound, decoded.data(), wanted);
        bytes = std::size_t(std::max<std::int64_t>(read, 0)) * packetSize;
        std::memcpy(outBuffer, decoded.data(), bytes);
    }
    // End of sound or a decoder error both answer success with nothing read.
    if (read <= 0) {
        file->position = -1; // unknown after a failed read: seek next time
        return kAudioNoError;
    }
    file->position = startingPacket + read;
    if (outPacketDescriptions)
        for (std::int64_t i = 0; i < read; ++i)
            outPacketDescriptions[i] = AudioPacketDescription{std::int64_t(i) * packetSize, 0, packetSize};
    *ioNumPackets = std::uint32_t(read);
    *ioNumBytes = std::uint32_t(bytes);
    return kAudioNoError;
}

OSStatus AudioFileClose(AudioFileID id) {
    std::shared_ptr<OpenAudioFile> file;
    {
        std::lock_guard lock(gRegistryMutex);
        auto found = gOpenFiles.find(reinterpret_cast<std::uintptr_t>(id));
        if (found == gOpenFiles.end())
            return kAudioFileNotOpenError;
        // The file is only unregistered here; a read still holding it finishes first, and a second
        // close answers not-open.
        file = std::move(found->second);
        gOpenFiles.erase(found);
    }
    return kAudioNoError; // the file closes when the last reader lets it go
}

} // namespace platform
