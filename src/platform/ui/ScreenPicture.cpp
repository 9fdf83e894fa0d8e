#include "platform/ui/ScreenPicture.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

// What covers the screen behind a shown alert.
const Color kBehindAlertDimming = Color::white(0, 0.4);
// Views more transparent than this are left out, as hit testing leaves them out.
// A disabled control (its title, picture, track or face alike) is drawn faded to this share.
constexpr double kDisabledControlAlpha = 0.4;

// ---- Composition: view trees into one display list ----

// The step from a view's bounds coordinates to its superview's: the bounds' centre lands on
// the view's centre, through its transform.
AffineTransform placement(const View& v) {
    Rect b = v.bounds();
    auto toCentre = AffineTransform::makeTranslation(-(b.x() + b.width() / 2), -(b.y() + b.height() / 2));
    return AffineTransform::concat(AffineTransform::concat(toCentre, v.transform()),
                                   AffineTransform::makeTranslation(v.center().x, v.center().y));
}

// The view's bounds as a path, rounded by its layer's corner radius.
void addBoundsPath(GraphicsContext& g, const Rect& b, double radius) {
    radius = std::min({radius, b.width() / 2, b.height() / 2});
    if (radius <= 0) {
        g.addRect(b);
        return;
    }
    g.moveToPoint(b.minX() + radius, b.minY());
    g.addArcToPoint(b.maxX(), b.minY(), b.maxX(), b.maxY(), radius);
    g.addArcToPoint(b.maxX(), b.maxY(), b.minX(), b.maxY(), radius);
    g.addArcToPoint(b.minX(), b.maxY(), b.minX(), b.minY(), radius);
    g.addArcToPoint(b.minX(), b.minY(), b.maxX(), b.minY(), radius);
    g.closePath();
}

ContentMode gravityMode(const std::string& gravity) {
    if (gravity == "center")
        return ContentMode::Center;
    if (gravity == "resizeAspect")
        return ContentMode::ScaleAspectFit;
    if (gravity == "resizeAspectFill")
        return ContentMode::ScaleAspectFill;
    if (gravity == "top")
        return ContentMode::Top;
    if (gravity == "bottom")
        return ContentMode::Bottom;
    if (gravity == "left")
        return ContentMode::Left;
    if (gravity == "right")
        return ContentMode::Right;
    return ContentMode::ScaleToFill;
}

void composeView(GraphicsContext& g, View& v, bool evenIfHidden = false);

// A labelled view that `tap` presses by its label although it is no control (the banner slot
// a person taps by "Ad"): its content is whatever it holds, so its bracketed label is its
// caption, on its top line at its right end, over what it holds. The text screen shows it only
// while the view holds something drawn and `tap` can press it.
constexpr double kTapLabelLineHeight = 16;
void captionTappedByLabel(GraphicsContext& g, const View& view) {
    if (view.accessibilityLabel().empty() || dynamic_cast<const Control*>(&view))
        return;
    for (const View* v = &view; v; v = v->superviewPointer())
        if (dynamic_cast<const TableViewCell*>(v))
            return; // a table row is tapped by the texts it shows
    const Rect b = view.bounds();
    Caption caption;
    caption.kind = Caption::Kind::TapLabel;
    Caption::Line line;
    line.text = view.accessibilityLabel();
    line.rect = Rect(b.x(), b.y(), b.width(), std::min(b.height(), kTapLabelLineHeight));
    line.alignment = 2;
    line.pressed = {{0, line.text.size()}};
    caption.lines.push_back(std::move(line));
    g.caption(std::move(caption));
}

// The layer's own look and the view's content, in the view's bounds coordinates.
void composeBody(GraphicsContext& g, View& v) {
    const Layer& layer = v.layer();
    Rect b = v.bounds();
    double radius = layer.cornerRadius();
    if (layer.shadowOpacity() > 0 && !v.backgroundColor().isClear()) {
        Size off = layer.shadowOffset();
        g.setFillColor(layer.shadowColor().withAlpha(layer.shadowColor().alpha * layer.shadowOpacity()));
        g.beginPath();
        addBoundsPath(g, b.offsetBy(off.width, off.height), radius);
        g.fillPathWithBlur(layer.shadowRadius());
    }
    if (!v.backgroundColor().isClear()) {
        g.setFillColor(v.backgroundColor());
        g.beginPath();
        addBoundsPath(g, b, radius);
        // A window's colour is the screen's ground, under everything: it hides no text.
        if (dynamic_cast<const Window*>(&v))
            g.fillPath();
        else
            g.fillBackground();
    }
    if (v.clipsToBounds()) {
        g.beginPath();
        addBoundsPath(g, b, radius);
        g.clip();
    }
    if (const auto& contents = layer.contents())
        g.drawImage(rectForContentMode(gravityMode(layer.contentsGravity()), contents->size(), b), contents);
    // What the view's drawRect drew, under what its kind paints (a button's images and title).
    if (!v.lastDrawing().empty())
        g.replay(v.lastDrawing());
    v.drawPicture(g);
    auto subviews = v.subviews();
    for (const auto& sub : subviews)
        composeView(g, *sub);
}

// The share of a view's own alpha it is drawn with: a disabled control, whatever kind and
// however it draws itself, is faded, as the text screen shows its label bare. The rule sits
// here, where every view is composed, so that no control's own drawing can skip it.
double drawnAlpha(const View& v) {
    auto* control = dynamic_cast<const Control*>(&v);
    return control && !control->isEnabled() ? v.alpha() * kDisabledControlAlpha : v.alpha();
}

// The view as the ops it draws hold it: shared with its owners, so a list keeps its views alive;
// a view no shared pointer owns (made on the stack by a test) is named without being held.
std::shared_ptr<const View> heldView(const View& v) {
    if (auto held = v.sharedView())
        return held;
    return std::shared_ptr<const View>(std::shared_ptr<const View>(), &v);
}

// `evenIfHidden` draws a view that is hidden (a mask, which is in no tree, or the status
// bar's window, which is never shown as a window); its alpha still counts.
void composeView(GraphicsContext& g, View& v, bool evenIfHidden) {
    if (!v.isShown(evenIfHidden))
        return;
    const std::shared_ptr<const View> outer = g.drawingView();
    const std::shared_ptr<const View> drawing = heldView(v);
    g.setDrawingView(drawing);
    const Layer& layer = v.layer();
    g.saveGState();
    g.concatCTM(placement(v));
    auto mask = layer.mask();
    const double alpha = drawnAlpha(v);
    bool group = alpha < 1 || mask;
    if (group) {
        g.setAlpha(alpha);
        g.beginTransparencyLayer();
        g.setAlpha(1);
    }
    // The clip of clipsToBounds must not cut the border: the border is drawn after it ends.
    g.saveGState();
    composeBody(g, v);
    g.restoreGState();
    g.setDrawingView(drawing);
    captionTappedByLabel(g, v);
    if (layer.borderWidth() > 0 && !layer.borderColor().isClear()) {
        double w = layer.borderWidth();
        g.setStrokeColor(layer.borderColor());
        g.setLineWidth(w);
        g.beginPath();
        addBoundsPath(g, v.bounds().insetBy(w / 2, w / 2), std::max(layer.cornerRadius() - w / 2, 0.0));
        g.strokePath();
    }
    if (group) {
        DrawOp end;
        end.kind = DrawOp::Kind::EndTransparencyLayer;
        end.alpha = alpha;
        if (mask) {
            GraphicsContext maskContext(v.bounds().size);
            // The mask's frame is in this view's bounds coordinates.
            composeView(maskContext, *mask, true);
            end.mask = std::make_shared<const DisplayList>(maskContext.takeDisplayList());
        }
        // Close the group by hand so the mask travels with its end.
        g.record(std::move(end));
    }
    g.restoreGState();
    g.setDrawingView(outer);
}

// Applies the placements of `root`'s ancestors, outermost first, so the root lands where it
// is on the screen.
void placeAncestors(GraphicsContext& g, const View& root) {
    std::vector<const View*> chain;
    for (const View* a = root.superviewPointer(); a; a = a->superviewPointer())
        chain.push_back(a);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        g.concatCTM(placement(**it));
}

} // namespace

namespace {
// The tree under `root` composed straight into `g`, its placement undone afterwards.
void composeTreeInto(GraphicsContext& g, View& root, bool evenIfHidden) {
    root.layoutIfNeeded();
    View::displayTreeIfNeeded(root);
    g.saveGState();
    placeAncestors(g, root);
    composeView(g, root, evenIfHidden);
    g.restoreGState();
}

DisplayList composeTree(View& root, bool evenIfHidden) {
    GraphicsContext g(root.bounds().size);
    root.layoutIfNeeded();
    View::displayTreeIfNeeded(root);
    placeAncestors(g, root);
    composeView(g, root, evenIfHidden);
    return g.takeDisplayList();
}
} // namespace

DisplayList ScreenPicture::compose(View& root) {
    return composeTree(root, false);
}

namespace {
// The key window, the status bar and the shown alerts, composed into `g`.
void composeScreenInto(GraphicsContext& g) {
    auto& app = Application::shared();
    if (auto window = app.keyWindow())
        composeTreeInto(g, *window, false);
    if (!app.isStatusBarHidden()) {
        auto bar = app.statusBarWindow();
        bar->setFrame(app.statusBarFrame());
        composeTreeInto(g, *bar, true);
    }
    auto alerts = app.visibleAlerts();
    if (!alerts.empty()) {
        // The screen behind an alert is dimmed, so the panel stands out even on a white screen.
        g.saveGState();
        g.setFillColor(kBehindAlertDimming);
        g.fillRect(Screen::main().bounds());
        g.restoreGState();
    }
    for (const auto& alert : alerts)
        composeTreeInto(g, *alert, false);
}
} // namespace

DisplayList ScreenPicture::composeScreen() {
    return composeScreen(Color::clearColor());
}

DisplayList ScreenPicture::composeScreen(const Color& ground, DisplayList recycled) {
    const Size size = Screen::main().bounds().size;
    GraphicsContext g(size, std::move(recycled));
    if (!ground.isClear()) {
        g.setFillColor(ground);
        g.fillRect(Rect(Point{}, size));
    }
    composeScreenInto(g);
    return g.takeDisplayList();
}

} // namespace platform
