#pragma once
// Marks of the moments a launch reaches, for a program that times the launch from outside (the
// launch benchmark): when the environment's FW_MARK_FD names a descriptor the process was started
// with, each mark is one line written to it ("NAME [VALUE]"), as it happens; without it a mark
// does nothing. The descriptor is not handed on to programs this process starts. Any thread; a
// line is written whole, in one write.
#include <string_view>

namespace platform {

// The movie a player opened is ready to show its first picture.
inline constexpr std::string_view kMarkMoviePrepared = "movie-prepared";
// A web ad's page has loaded and the ad view shows it.
inline constexpr std::string_view kMarkAdPageShown = "ad-page-shown";
// A media module has loaded; its value is the seconds its load took.
inline constexpr std::string_view kMarkMediaModuleLoaded = "media-module-loaded";

void launchMark(std::string_view name);
void launchMark(std::string_view name, double value);

} // namespace platform
