/*
 * Looks up the sound decoder module's entry points through moduleEntryPoints.
 */
#include "platform/media/SoundDecoder.h"

#include "platform/media/Module.h"

namespace platform {

const SoundDecoderEntryPoints* soundDecoder() {
    return moduleEntryPoints<SoundDecoderEntryPoints>(soundDecoderModule());
}

} // namespace platform
