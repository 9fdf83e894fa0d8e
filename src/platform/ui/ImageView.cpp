/*
 * Draws an ImageView's current picture into a graphics context by its content mode, and runs its
 * frame animation on a repeating run-loop timer. startAnimating schedules the timer, whose
 * callback reaches the view through a weak pointer and calls advanceFrame. advanceFrame cycles
 * frame_ and counts rounds until the repeat count ends the animation through stopAnimating.
 * drawPicture places the result of displayedImage with rectForContentMode, then adds a caption
 * naming the picture unless the picture's own words show there.
 */
#include "platform/ui/ImageView.h"

#include <algorithm>

#include "platform/runloop/RunLoop.h"
#include "platform/ui/GraphicsContext.h"

namespace platform {
namespace {
// The platform's pace when no duration is given: 30 frames a second.
constexpr double kDefaultFrameSeconds = 1.0 / 30;
} // namespace

Rect rectForContentMode(ContentMode mode, Size content, const Rect& b) {
    double w = content.width, h = content.height;
    switch (mode) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw:
        return b;
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
        // A zero or negative content size would divide by zero below, so the content fills the
        // bounds instead.
        if (w <= 0 || h <= 0)
            return b;
        double sx = b.width() / w, sy = b.height() / h;
        // Example: content 100×50 in bounds 200×200 gives sx 2 and sy 4; Fit takes 2, giving
        // 200×100 at y 50, and Fill takes 4, giving 400×200 at x -100, overflowing both sides.
        double s = mode == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        return Rect(b.midX() - w * s / 2, b.midY() - h * s / 2, w * s, h * s);
    }
    case ContentMode::Center:
        // The remaining modes keep the content's own size, so it may overflow the bounds or leave
        // part of them uncovered.
        return Rect(b.midX() - w / 2, b.midY() - h / 2, w, h);
    case ContentMode::Top:
        return Rect(b.midX() - w / 2, b.minY(), w, h);
    case ContentMode::Bottom:
        return Rect(b.midX() - w / 2, b.maxY() - h, w, h);
    case ContentMode::Left:
        return Rect(b.minX(), b.midY() - h / 2, w, h);
    case ContentMode::Right:
        return Rect(b.maxX() - w, b.midY() - h / 2, w, h);
    case ContentMode::TopLeft:
        return Rect(b.minX(), b.minY(), w, h);
    case ContentMode::TopRight:
        return Rect(b.maxX() - w, b.minY(), w, h);
    case ContentMode::BottomLeft:
        return Rect(b.minX(), b.maxY() - h, w, h);
    case ContentMode::BottomRight:
        return Rect(b.maxX() - w, b.maxY() - h, w, h);
    }
    // Reached only for a mode value outside the cases listed above.
    return b;
}

ImageView::ImageView(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
}

ImageView::ImageView(std::shared_ptr<Image> image)
    : View(image ? Rect(Point{}, image->size()) : Rect()), image_(std::move(image)) {
    setUserInteractionEnabled(false);
}

ImageView::~ImageView() {
    // Stops the timer at once, instead of waiting for its next callback to find the view gone.
    if (animationTimer_)
        animationTimer_->invalidate();
}

void ImageView::setImage(std::shared_ptr<Image> image) {
    image_ = std::move(image);
}

void ImageView::setAnimationImages(std::vector<std::shared_ptr<Image>> images) {
    stopAnimating();
    animationImages_ = std::move(images);
}

void ImageView::startAnimating() {
    // A second call while running neither restarts the animation nor adds a timer.
    if (animationImages_.empty() || animationTimer_)
        return;
    frame_ = 0;
    roundsDone_ = 0;
    // Example: a duration of 2 s over 4 images gives 0.5 s per frame.
    double perFrame = animationDuration_ > 0 ? animationDuration_ / double(animationImages_.size())
                                             : kDefaultFrameSeconds;
    // The timer holds the view weakly: a view that goes away stops its animation.
    std::weak_ptr<View> weak = sharedView();
    animationTimer_ = Timer::scheduled(perFrame, true, [weak](Timer& timer) {
        // The cast holds because the weak pointer was taken from this ImageView.
        auto view = std::static_pointer_cast<ImageView>(weak.lock());
        if (!view) {
            timer.invalidate();
            return;
        }
        view->advanceFrame();
    });
}

void ImageView::advanceFrame() {
    // Example: with 3 images, frame 2 becomes 3, wraps to 0 and completes a round; with a repeat
    // count of 2, the second wrap stops the animation.
    if (++frame_ < animationImages_.size())
        return;
    frame_ = 0;
    ++roundsDone_;
    if (animationRepeatCount_ > 0 && roundsDone_ >= animationRepeatCount_)
        stopAnimating();
}

void ImageView::stopAnimating() {
    if (animationTimer_) {
        animationTimer_->invalidate();
        animationTimer_.reset();
    }
    frame_ = 0;
}

std::shared_ptr<Image> ImageView::displayedImage() const {
    if (animationTimer_ && frame_ < animationImages_.size())
        return animationImages_[frame_];
    return highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
}

Size ImageView::sizeThatFits(Size size) const {
    // With an image, the offered size is ignored and the image's point size is returned.
    return image_ ? image_->size() : size;
}

void ImageView::drawPicture(GraphicsContext& context) const {
    auto shown = displayedImage();
    if (!shown)
        return;
    const Rect drawn = rectForContentMode(contentMode(), shown->size(), bounds());
    context.drawImage(drawn, shown);
    // A picture with known words shows them (read from the picture itself); another its name.
    if (shown->wordsShowIn(drawn))
        return;
    // The caption covers the whole bounds, not just the drawn rectangle, and reads "<image>" for
    // an unnamed picture.
    Caption name = Caption::control(bounds(), "<" + (shown->name().empty() ? std::string("image") : shown->name()) + ">");
    name.kind = Caption::Kind::Image;
    name.standsForText = false;
    context.words(std::move(name));
}

} // namespace platform
