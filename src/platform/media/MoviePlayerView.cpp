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

void MoviePlayerView::drawPicture(GraphicsContext& context) const {
    auto player = player_.lock();
    auto picture = player ? player->currentPicture() : nullptr;
    if (!picture)
        return;
    // A filled or centred picture larger than the view stays inside it.
    const Rect drawn = rectForContentMode(contentModeFor(player->scalingMode()), picture->size(), bounds());
    context.saveGState();
    context.clipToRect(bounds());
    context.drawImage(drawn, picture);
    context.restoreGState();
    // The movie's picture reads as the movie's name, where the picture shows it and no text is:
    // its state and clock are no words of the picture.
    std::string name = player->contentURL() ? player->contentURL()->lastPathComponent() : "";
    Caption caption = Caption::control(drawn.intersection(bounds()), "<" + (name.empty() ? std::string("movie") : name) + ">");
    caption.kind = Caption::Kind::Image;
    caption.standsForText = false;
    context.words(std::move(caption));
}

} // namespace platform
