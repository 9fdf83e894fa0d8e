/*
 * Keeps one process-wide audio engine. startup creates the shared instance and forwards
 * application activation notifications to it; teardown stops it, drops it and deactivates the
 * audio session. Each sound is cached under the name it was asked by, with a prepared player made
 * on first preload or play. That player is then shared by the effects list and the
 * background-music slot. Volumes combine master, channel and per-call factors; suspend stops
 * playback and resume restarts the music, with a delayed fail-safe retry.
 */
#include "cobalt/CBAudioEngine.h"

#include <algorithm>
#include <filesystem>

#include "cobalt/CBPaths.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/AudioSession.h"
#include "platform/media/Module.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"

namespace cobalt {
namespace {

namespace fs = std::filesystem;

// Together with the engine pointer, this tag identifies the pending fail-safe, so suspend,
// teardown and the destructor can cancel it.
constexpr const char* kResumeFailsafeName = "_resumeFailsafe";

// A function-local static exists on first use whatever the initialization order across files;
// sharedAudioEngine returns a copy of this pointer.
std::shared_ptr<CBAudioEngine>& sharedSlot() {
    static std::shared_ptr<CBAudioEngine> engine;
    return engine;
}

// Groups the engine's two application observers for removal.
const void* observerOwner() {
    // Only the address matters: both observers share this one stable address, so teardown removes
    // both in a single call.
    static const char owner = 0;
    return &owner;
}

// Rewinding is kept for real stops; suspend stops without rewinding so that resume can continue
// the track.
void stopAndRewind(platform::AudioPlayer& player) {
    player.stop();
    player.setCurrentTime(0);
}

} // namespace

void CBAudioEngine::startup() {
    if (sharedSlot())
        return;
    sharedSlot() = std::make_shared<CBAudioEngine>();
    // The ad's page will play sounds: their decoders start loading now, off the main thread.
    platform::preloadMediaModules();
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observers look up the shared engine on each notification instead of capturing it, so
    // they hold no reference and do nothing once the slot is empty.
    center.addObserver(
        platform::kApplicationWillResignActiveNotification,
        [](const platform::Notification&) {
            if (auto engine = sharedAudioEngine())
                engine->applicationWillResignActive();
        },
        nullptr, observerOwner());
    center.addObserver(
        platform::kApplicationDidBecomeActiveNotification,
        [](const platform::Notification&) {
            if (auto engine = sharedAudioEngine())
                engine->applicationDidBecomeActive();
        },
        nullptr, observerOwner());
}

void CBAudioEngine::teardown() {
    // The local copy keeps the engine alive through stopAll and the cancel even after the slot is
    // reset.
    if (auto engine = sharedSlot()) {
        platform::NotificationCenter::defaultCenter().removeObserver(observerOwner());
        engine->stopAll();
        engine->cancelResumeFailsafe();
        sharedSlot().reset();
    }
    // The session is deactivated even when no engine existed.
    auto& session = platform::AudioSession::shared();
    session.initialize();
    session.setActive(false);
}

std::shared_ptr<CBAudioEngine> CBAudioEngine::sharedAudioEngine() {
    return sharedSlot();
}

CBAudioEngine::CBAudioEngine() {
    // Reserving only pre-sizes the cache; nothing here limits how many entries preloadAudioNamed
    // adds.
    audioCache_.reserve(kAudioCacheCapacity);
    platform::AudioSession::shared().initialize();
    updateSession();
}

CBAudioEngine::~CBAudioEngine() {
    stopAll();
    cancelResumeFailsafe();
}

// Re-reads whether other audio plays, with the session briefly inactive. In that case the session
// takes the ambient category, which mixes with it; otherwise it takes solo ambient.
// isMediaPlaying_ also keeps background music from starting.
void CBAudioEngine::updateSession() {
    auto& session = platform::AudioSession::shared();
    session.setActive(false);
    std::uint32_t otherAudio = 0;
    session.getProperty(platform::kAudioSessionPropertyOtherAudioIsPlaying, &otherAudio);
    // otherAudio starts at 0, so a read that writes nothing counts as no other audio; only the low
    // byte decides.
    isMediaPlaying_ = (otherAudio & 0xff) != 0;
    if (isMediaPlaying_) {
        session.setProperty(platform::kAudioSessionPropertyAudioCategory,
                            platform::kAudioSessionCategoryAmbientSound);
        session.setActive(true);
    } else {
        session.setActive(true);
        session.setProperty(platform::kAudioSessionPropertyAudioCategory,
                            platform::kAudioSessionCategorySoloAmbientSound);
    }
}

void CBAudioEngine::preloadAudioNamed(const std::string& name) {
    // A name already cached is never resolved again, even when its entry has no player; only
    // releasing it allows another try.
    if (name.empty() || audioCache_.contains(name))
        return;
    // A full path names an ad's file in the engine's content folder, anything else one of the
    // bundle's resources: the player reads only inside that folder.
    std::optional<fs::path> path;
    platform::ReadableFolder readable;
    if (fs::path(name).is_absolute()) {
        path = fs::path(name);
        readable = CBPaths::readableContent();
    } else {
        // A name below the resources (".." applied as text), that the resources' folder opens
        // beneath it or does not hold yet; the player reads it beneath that folder again.
        auto folder = platform::Bundle::main().resourceFolder();
        readable = folder ? platform::ReadableFolder(*folder) : platform::ReadableFolder();
        const fs::path resources = folder ? folder->folderPath() : fs::path();
        const fs::path named = (resources / name).lexically_normal();
        const auto below = platform::nameBelow(named, resources);
        // For example, "sfx/pop.wav" resolves to <resources>/sfx/pop.wav, while "../x.wav" leaves
        // the resources, so path stays empty.
        if (below && *below != "." && readable.allows(platform::URL::fileURL(named)))
            path = named;
    }
    // A refused name is still stored, under itself and with no player, so every later play of it
    // fails at once.
    Entry entry{path ? path->string() : name, name, nullptr};
    if (path)
        entry.player = platform::AudioPlayer::create(platform::URL::fileURL(*path), readable);
    if (entry.player)
        entry.player->prepareToPlay();
    audioCache_.emplace(name, std::move(entry));
}

void CBAudioEngine::releaseAudioNamed(const std::string& name) {
    audioCache_.erase(name);
}

void CBAudioEngine::releaseAll() {
    stopAll();
    audioCache_.clear();
}

// Preloads on demand, so the first play of a name creates its player; the result is null for a
// refused or unloadable name.
std::shared_ptr<platform::AudioPlayer> CBAudioEngine::playerNamed(const std::string& name) {
    preloadAudioNamed(name);
    auto it = audioCache_.find(name);
    return it == audioCache_.end() ? nullptr : it->second.player;
}

bool CBAudioEngine::playSoundEffectNamed(const std::string& name, int loopCount, float volume) {
    // Writing !(v > 0) also rejects a NaN effect volume.
    if (name.empty() || !soundEnabled_ || suspended_ || !(soundEffectVolume_ > 0))
        return false;
    auto player = playerNamed(name);
    if (!player)
        return false;
    player->setCurrentTime(0);
    // Master 0.5, effect volume 0.8 and a call volume of 1 give 0.4.
    player->setVolume(masterVolume_ * soundEffectVolume_ * volume);
    player->setNumberOfLoops(loopCount);
    // A player already listed replays from 0 without being added twice.
    if (std::find(currentSoundEffects_.begin(), currentSoundEffects_.end(), player) ==
        currentSoundEffects_.end())
        currentSoundEffects_.push_back(player);
    const bool played = player->play();
    // When play fails, the player is stopped and tried once more, but the result returned is that
    // of the first attempt.
    if (!played) {
        player->stop();
        player->play();
    }
    return played;
}

bool CBAudioEngine::stopSoundEffectNamed(const std::string& name) {
    auto it = audioCache_.find(name);
    // An unknown name or one with no player counts as stopped; the result is true on every path.
    if (it == audioCache_.end() || !it->second.player)
        return true;
    auto player = it->second.player;
    stopAndRewind(*player);
    std::erase(currentSoundEffects_, player);
    return true;
}

bool CBAudioEngine::stopSoundEffects() {
    for (const auto& player : currentSoundEffects_)
        stopAndRewind(*player);
    currentSoundEffects_.clear();
    return true;
}

bool CBAudioEngine::playBackgroundMusicNamed(const std::string& name, int loopCount, float volume) {
    // Any current music stops first, even when the new request is then refused.
    stopBackgroundMusic();
    if (name.empty() || !musicEnabled_ || suspended_ || isMediaPlaying_)
        return false;
    auto player = playerNamed(name);
    if (!player)
        return false;
    player->setCurrentTime(0);
    player->setVolume(masterVolume_ * backgroundMusicVolume_ * volume);
    player->setNumberOfLoops(loopCount);
    // Music is tracked apart from effects, so stopSoundEffects and setSoundEffectVolume leave it
    // alone.
    currentBackgroundMusic_ = player;
    return player->play();
}

bool CBAudioEngine::stopBackgroundMusic() {
    if (currentBackgroundMusic_) {
        stopAndRewind(*currentBackgroundMusic_);
        currentBackgroundMusic_.reset();
    }
    return true;
}

void CBAudioEngine::setMasterVolume(float volume) {
    masterVolume_ = volume;
    // Reapplies both channel volumes so that playing sounds take the new master at once.
    setBackgroundMusicVolume(backgroundMusicVolume_);
    setSoundEffectVolume(soundEffectVolume_);
}

void CBAudioEngine::setBackgroundMusicVolume(float volume) {
    backgroundMusicVolume_ = volume;
    if (currentBackgroundMusic_)
        currentBackgroundMusic_->setVolume(volume * masterVolume_);
}

void CBAudioEngine::setSoundEffectVolume(float volume) {
    soundEffectVolume_ = volume;
    for (const auto& player : currentSoundEffects_)
        player->setVolume(masterVolume_ * volume);
}

void CBAudioEngine::setSoundEnabled(bool enabled) {
    soundEnabled_ = enabled;
    // Turning sound off also stops the effects now playing; turning it on restarts nothing.
    if (!enabled)
        stopSoundEffects();
}

void CBAudioEngine::setMusicEnabled(bool enabled) {
    musicEnabled_ = enabled;
    if (!enabled)
        stopBackgroundMusic();
}

void CBAudioEngine::suspend() {
    // Repeated suspends are ignored, so the fail-safe is cancelled and the music stopped only
    // once.
    if (suspended_)
        return;
    // A fail-safe still waiting from the last resume must not restart the track.
    cancelResumeFailsafe();
    // The music player stays in currentBackgroundMusic_ without a rewind, so resume continues it;
    // effects are dropped.
    if (currentBackgroundMusic_)
        currentBackgroundMusic_->stop();
    stopSoundEffects();
    suspended_ = true;
}

void CBAudioEngine::resume() {
    if (!suspended_)
        return;
    // The session is checked again first, since other audio may have started or stopped while
    // suspended; that answer decides whether the music restarts.
    updateSession();
    suspended_ = false;
    // Music stays silent while another application plays, as when it starts.
    if (currentBackgroundMusic_ && musicEnabled_ && !isMediaPlaying_)
        currentBackgroundMusic_->play();
    // Schedules one more play after kResumeFailsafeDelay on the main run loop, under this engine
    // and the tag, so that cancelResumeFailsafe can find it.
    platform::RunLoop::main().performAfter(kResumeFailsafeDelay, weak_from_this(),
                                           &CBAudioEngine::resumeFailsafe, this, kResumeFailsafeName);
}

void CBAudioEngine::resumeFailsafe() {
    // Does nothing if the engine was suspended again or is no longer the shared engine, for
    // example after a teardown followed by a new startup.
    if (suspended_ || sharedSlot().get() != this)
        return;
    if (currentBackgroundMusic_ && musicEnabled_ && !isMediaPlaying_)
        currentBackgroundMusic_->play();
}

void CBAudioEngine::cancelResumeFailsafe() {
    platform::RunLoop::main().cancelPerforms(this, kResumeFailsafeName);
}

void CBAudioEngine::stopAll() {
    // Stops everything but keeps the cache; releaseAll also clears it.
    stopBackgroundMusic();
    stopSoundEffects();
}

} // namespace cobalt
