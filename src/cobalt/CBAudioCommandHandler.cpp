/*
 * Maps the page's BridgeAudio selectors onto the shared audio engine. The constructor registers
 * one closure per selector, and each closure looks up the shared engine only when it runs.
 * Commands that name a file first pass the name through pathForFileName, which resolves it against
 * the folder that initializeWithSlotName fixes. Until that call, resourcePath_ is empty, so every
 * command that names a file is refused and logged. Volumes and loop counts are accepted either as
 * text or as numbers.
 */
#include "cobalt/CBAudioCommandHandler.h"

#include <filesystem>

#include "cobalt/CBAdManager.h"
#include "cobalt/CBAudioEngine.h"
#include "cobalt/CBPaths.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ReadableFolder.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/URL.h"

namespace cobalt {
namespace {

// The script's one-argument forms repeat until stopped.
constexpr int kScriptDefaultLoopCount = CBAudioEngine::kRepeatUntilStopped;
// The factor used when the script gives no volume; the engine multiplies it with the master and
// channel volumes.
constexpr float kFullVolume = 1.0f;

// Accepts a number sent either as text or as a numeric value; any other value falls back to 0,
// which for a volume means silence.
float floatArgument(const platform::Value& argument) {
    if (const auto* s = argument.string())
        return platform::floatValue(*s);
    return static_cast<float>(argument.doubleOr(0));
}

// A missing or non-numeric loop count falls back to 0.
int intArgument(const platform::Value& argument) {
    if (const auto* s = argument.string())
        return platform::intValue(*s);
    return static_cast<int>(argument.intOr(0));
}

} // namespace

CBAudioCommandHandler::CBAudioCommandHandler() : CBCommandHandler(kName) {
    using Arguments = CBCommandHandler::Arguments;
    // Runs `command` with the shared engine, when there is one.
    auto withEngine = [](auto command) {
        // The closure asks sharedAudioEngine again on every call instead of capturing an engine,
        // so it picks up a later startup and finds nothing after teardown.
        return [command](const Arguments& a) {
            if (auto engine = CBAudioEngine::sharedAudioEngine())
                command(*engine, a);
        };
    };
    // Runs `command` with the engine and the full path of the first argument in the ad's
    // folder; a name that leaves it is refused.
    auto withSound = [this, withEngine](auto command) {
        // The engine check comes first, so before startup a sound name is neither resolved nor
        // logged.
        return withEngine([this, command](CBAudioEngine& engine, const Arguments& a) {
            const std::string name = text(a[0]);
            if (auto path = pathForFileName(name))
                command(engine, *path, a);
            else
                platform::logLine("BridgeAudio: refused sound name outside the ad's folder: " + name);
        });
    };
    using Engine = CBAudioEngine;
    using Path = const std::string&;

    addMethod("bridge_setSoundEffectVolume:",
              withEngine([](Engine& e, const Arguments& a) { e.setSoundEffectVolume(floatArgument(a[0])); }));
    addMethod("bridge_stopSoundEffects",
              withEngine([](Engine& e, const Arguments&) { e.stopSoundEffects(); }));
    addMethod("bridge_stopSoundEffectNamed:",
              withSound([](Engine& e, Path path, const Arguments&) { e.stopSoundEffectNamed(path); }));
    addMethod("bridge_playSoundEffectNamed:", withSound([](Engine& e, Path path, const Arguments&) {
                  e.playSoundEffectNamed(path, kScriptDefaultLoopCount, kFullVolume);
              }));
    addMethod("bridge_playSoundEffectNamed:loopCount:",
              withSound([](Engine& e, Path path, const Arguments& a) {
                  e.playSoundEffectNamed(path, intArgument(a[1]), kFullVolume);
              }));
    addMethod("bridge_playSoundEffectNamed:loopCount:volume:",
              withSound([](Engine& e, Path path, const Arguments& a) {
                  e.playSoundEffectNamed(path, intArgument(a[1]), floatArgument(a[2]));
              }));
    addMethod("bridge_setBackgroundMusicVolume:", withEngine([](Engine& e, const Arguments& a) {
                  e.setBackgroundMusicVolume(floatArgument(a[0]));
              }));
    addMethod("bridge_stopBackgroundMusic",
              withEngine([](Engine& e, const Arguments&) { e.stopBackgroundMusic(); }));
    addMethod("bridge_playBackgroundMusicNamed:", withSound([](Engine& e, Path path, const Arguments&) {
                  e.playBackgroundMusicNamed(path, kScriptDefaultLoopCount, kFullVolume);
              }));
    addMethod("bridge_playBackgroundMusicNamed:loopCount:",
              withSound([](Engine& e, Path path, const Arguments& a) {
                  e.playBackgroundMusicNamed(path, intArgument(a[1]), kFullVolume);
              }));
    addMethod("bridge_playBackgroundMusicNamed:loopCount:volume:",
              withSound([](Engine& e, Path path, const Arguments& a) {
                  e.playBackgroundMusicNamed(path, intArgument(a[1]), floatArgument(a[2]));
              }));
    addMethod("bridge_releaseAll", withEngine([](Engine& e, const Arguments&) { e.releaseAll(); }));
    // Preloading and releasing name the same files as playing and stopping, so they resolve
    // in the ad's folder too (and reach the same cache entries).
    addMethod("bridge_releaseAudioNamed:",
              withSound([](Engine& e, Path path, const Arguments&) { e.releaseAudioNamed(path); }));
    addMethod("bridge_preloadAudioNamed:",
              withSound([](Engine& e, Path path, const Arguments&) { e.preloadAudioNamed(path); }));
    addMethod("bridge_setMasterVolume:",
              withEngine([](Engine& e, const Arguments& a) { e.setMasterVolume(floatArgument(a[0])); }));
    addMethod("bridge_resume", withEngine([](Engine& e, const Arguments&) { e.resume(); }));
    addMethod("bridge_suspend", withEngine([](Engine& e, const Arguments&) { e.suspend(); }));
    // Not wrapped in withEngine: this command must work before any engine exists, because it is
    // what starts one.
    addMethod("bridge_initializeWithSlotName:dlTime:",
              [this](const Arguments& a) { initializeWithSlotName(text(a[0]), text(a[1])); });
}

// Fixes the ad's folder and starts the engine; it can be called again to point at another folder.
// A slot name that is not one safe path component is logged and changes nothing, so any earlier
// folder stays.
void CBAudioCommandHandler::initializeWithSlotName(const std::string& slotName, const std::string& dlTime) {
    const auto slot = platform::FileManager::safePathComponent(slotName);
    if (!slot) {
        platform::logLine("BridgeAudio: refused slot name: " + slotName);
        return;
    }
    // dlTime is reduced to an integer before it becomes a folder name, so it cannot add separators
    // or "..". For example, slot "banner" with dlTime "42" gives banner/42.
    const std::filesystem::path below = std::filesystem::path(*slot) / std::to_string(platform::integerValue(dlTime));
    resourcePath_ = (std::filesystem::path(CBAdManager::adRootDir()) / below).string();
    // The grant covers the same relative folder below the content root; pathForFileName checks
    // each file against it.
    resourceFolder_ = CBPaths::readableContent(below);
    // When an engine already exists, startup returns at once and the engine keeps its cache.
    CBAudioEngine::startup();
}

std::optional<std::string> CBAudioCommandHandler::pathForFileName(const std::string& name) const {
    const std::filesystem::path relative(name);
    // Absolute names are refused outright, because joining root with an absolute path through
    // operator/ would discard root.
    if (resourcePath_.empty() || name.empty() || relative.is_absolute())
        return std::nullopt;
    // ".." may step out and back in ("../123/pop.wav" from the folder 123): it is applied
    // first, as text. Then the ad's folder is asked: the file must open beneath it (a link
    // followed only while it stays beneath) or not be there yet.
    const std::filesystem::path root(resourcePath_);
    // With root /r/banner/42, "../../x.wav" normalizes to /r/x.wav, which is not below root, so
    // nameBelow fails and the name is refused.
    const auto path = (root / relative).lexically_normal();
    const auto below = platform::nameBelow(path, root);
    // A name that normalizes to the folder itself, such as "." or "a/..", yields "." and is
    // refused, so no command can target the folder.
    if (!below || *below == "." || !resourceFolder_.allows(platform::URL::fileURL(path)))
        return std::nullopt;
    return path.string();
}

} // namespace cobalt
