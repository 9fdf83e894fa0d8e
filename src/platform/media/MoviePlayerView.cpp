#include "platform/media/MoviePlayerView.h"

#include <cmath>
#include <cstdio>

#include "platform/media/MoviePlayerController.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TextRenderer.h"

namespace platform {
namespace {

std::string clockText(double seconds) {
    long whole = std::isfinite(seconds) && seconds > 0 ? long(seconds) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

ContentMode contentModeFor(MovieScalingMode mode) {
    switch (mode) {
    case MovieScalingMode::None:
        return ContentMode::Center;
    case MovieScalingMode::AspectFit:
        return ContentMode::ScaleAspectFit;
    case MovieScalingMode::AspectFill:
        return ContentMode::ScaleAspectFill;
    case MovieScalingMode::Fill:
        return ContentMode::ScaleToFill;
    }
    return ContentMode::ScaleAspectFit;
}

} // namespace

MoviePlayerView::MoviePlayerView(std::weak_ptr<MoviePlayerController> player, const Rect& frame)
    : View(frame), player_(std::move(player)) {
    setBackgroundColor(Color::blackColor());
}

std::string MoviePlayerView::statusText() const {
    auto player = player_.lock();
    if (!player)
        return "movie";
    std::string name = player->contentURL() ? player->contentURL()->lastPathComponent() : "";
    std::string text = name.empty() ? "movie" : name;
    if (player->loadError())
        return text + " failed";
    if (!player->isPreparedToPlay())
        return player->contentURL() ? text + " loading" : text;
    return text + " " + toString(player->playbackState()) + " " + clockText(player->currentPlaybackTime()) +
           "/" + clockText(player->duration());
}

void MoviePlayerView::drawCaption(GraphicsContext& g) const {
    // Bare text: the player's state is not something `tap` presses.
    g.caption(Caption::control(bounds(), statusText()));
}

void MoviePlayerView::drawPicture(GraphicsContext& context) const {
    auto player = player_.lock();
    auto picture = player ? player->currentPicture() : nullptr;
    if (!picture)
        return;
    // A filled or centred picture larger than the view stays inside it.
    context.saveGState();
    context.clipToRect(bounds());
    context.drawImage(rectForContentMode(contentModeFor(player->scalingMode()), picture->size(), bounds()), picture);
    context.restoreGState();
}

} // namespace platform
