#include "platform/media/MoviePlayerView.h"

#include "platform/media/MoviePlayerController.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/ImageView.h"

namespace platform {
namespace {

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

void MoviePlayerView::drawCaption(GraphicsContext& g) const {
    // The movie's picture, by the movie's name, where the picture shows it and no text is: its
    // state and clock are no words of the picture.
    auto player = player_.lock();
    auto picture = player ? player->currentPicture() : nullptr;
    if (!picture)
        return;
    std::string name = player->contentURL() ? player->contentURL()->lastPathComponent() : "";
    const Rect shown =
        rectForContentMode(contentModeFor(player->scalingMode()), picture->size(), bounds()).intersection(bounds());
    Caption caption = Caption::control(shown, "<" + (name.empty() ? std::string("movie") : name) + ">");
    caption.kind = Caption::Kind::Image;
    caption.standsForText = false;
    g.caption(std::move(caption));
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
