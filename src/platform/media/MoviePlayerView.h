#pragma once
// The view of a movie player: a black rectangle that shows the movie. It holds its player
// weakly; the screen picture draws the player's picture at its current time over the black,
// placed by the player's scaling mode (black while there is none); the text screen shows that
// picture as any picture, by a name, "<NAME>" (the content's file name; "movie" for a missing
// one), where it shows and no text is, and nothing while the view is black.
// Made and owned by its MoviePlayerController, placed by the caller. Main thread only.
#include <memory>
#include <string>

#include "platform/ui/View.h"

namespace platform {

class MoviePlayerController;

class MoviePlayerView : public View {
public:
    explicit MoviePlayerView(std::weak_ptr<MoviePlayerController> player, const Rect& frame = {});

    std::shared_ptr<MoviePlayerController> player() const { return player_.lock(); }

    void drawPicture(GraphicsContext& context) const override;

private:
    std::weak_ptr<MoviePlayerController> player_;
};

} // namespace platform
