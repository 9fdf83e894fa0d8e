/*
 * Records drawing as DrawOps in a DisplayList instead of painting. Calls read the current state
 * (transform, alpha, colours, line settings) from states_. The path built in path_ is consumed and
 * reset by each paint or clip call. Every op passes through record and place, which keep a
 * separate stack of placements (transform and shown area) and stamp each op with its screen frame
 * and visible area. words attaches captions to the drawing view's paint ops. Contexts are pushed
 * and popped on a main-thread stack whose top is current(), and replay re-records another list
 * with its saves and groups balanced.
 */
#include "platform/ui/GraphicsContext.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "platform/foundation/Log.h"
#include "platform/ui/Image.h"

namespace platform {
namespace {

// The stack of current contexts (drawing happens on the main thread only).
std::vector<GraphicsContext*>& contextStack() {
    // Holds raw pointers: a context must be popped before it is destroyed, or current() answers a
    // dangling pointer.
    static std::vector<GraphicsContext*> stack;
    return stack;
}

// The reach of the shown area before any clip: far beyond any screen.
constexpr double kUnbounded = 1e7;

// An op's words in screen points: each line's box through `ctm`.
void placeWords(DrawOp& op, const AffineTransform& ctm) {
    if (!op.caption)
        return;
    // Copied and replaced with a new shared caption, so any other op sharing the old caption keeps
    // its frames.
    Caption placed = *op.caption;
    for (auto& line : placed.lines)
        line.frame = ctm.apply(line.rect);
    op.caption = std::make_shared<const Caption>(std::move(placed));
}

// The box that holds a path (its arcs whole).
Rect pathBounds(const Path& path) {
    // An empty path, or one with only Close elements, gives a zero rect at the origin.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false;
    auto add = [&](Point p) {
        if (!any) {
            x0 = x1 = p.x;
            y0 = y1 = p.y;
            any = true;
            return;
        }
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    };
    for (const auto& e : path.elements) {
        switch (e.kind) {
        case PathElement::Kind::MoveTo:
        case PathElement::Kind::LineTo:
            add(e.points[0]);
            break;
        case PathElement::Kind::QuadCurveTo:
            // The control point is counted, so the box can be larger than the curve itself.
            add(e.points[0]);
            add(e.points[1]);
            break;
        case PathElement::Kind::CurveTo:
        case PathElement::Kind::ArcToPoint:
            for (const Point& p : e.points)
                add(p);
            break;
        case PathElement::Kind::Arc:
            // The arc's whole circle, whatever its angles: centre (10,10) and radius 5 give the
            // rect (5,5,10,10).
            add({e.points[0].x - e.radius, e.points[0].y - e.radius});
            add({e.points[0].x + e.radius, e.points[0].y + e.radius});
            break;
        case PathElement::Kind::Rect:
        case PathElement::Kind::Ellipse:
            add(e.rect.origin);
            add({e.rect.maxX(), e.rect.maxY()});
            break;
        case PathElement::Kind::Close:
            break;
        }
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

} // namespace

// Endpoints only: a quad curve gives points[1] and a cubic points[2], without their control
// points, and an Arc gives nothing.
std::vector<Point> Path::points() const {
    std::vector<Point> out;
    for (const auto& e : elements) {
        switch (e.kind) {
        case PathElement::Kind::MoveTo:
        case PathElement::Kind::LineTo:
            out.push_back(e.points[0]);
            break;
        case PathElement::Kind::QuadCurveTo:
            out.push_back(e.points[1]);
            break;
        case PathElement::Kind::CurveTo:
            out.push_back(e.points[2]);
            break;
        case PathElement::Kind::ArcToPoint:
            out.push_back(e.points[0]);
            break;
        case PathElement::Kind::Rect:
        case PathElement::Kind::Ellipse:
            out.push_back(e.rect.origin);
            out.push_back({e.rect.maxX(), e.rect.maxY()});
            break;
        case PathElement::Kind::Arc:
        case PathElement::Kind::Close:
            break;
        }
    }
    return out;
}

std::vector<std::shared_ptr<const View>> DisplayList::views() const {
    std::vector<std::shared_ptr<const View>> out;
    std::unordered_set<const View*> seen;
    // Views are deduplicated by pointer and kept in the order of their first op.
    for (const DrawOp& op : ops_)
        if (op.view && seen.insert(op.view.get()).second)
            out.push_back(op.view);
    return out;
}

std::vector<DrawOp> DisplayList::paintOps() const {
    std::vector<DrawOp> out;
    for (const auto& op : ops_)
        if (op.paints())
            out.push_back(op);
    return out;
}

// Grows by at least half the capacity: with size 90, capacity 100 and count 20, 110 are needed and
// 150 are reserved.
void DisplayList::reserveMore(std::size_t count) {
    const std::size_t needed = ops_.size() + count;
    if (needed > ops_.capacity())
        ops_.reserve(std::max(needed, ops_.capacity() + ops_.capacity() / 2));
}

GraphicsContext::GraphicsContext(Size size) : size_(size) {}

GraphicsContext::GraphicsContext(Size size, DisplayList recycled) : size_(size), list_(std::move(recycled)) {
    // Reuses the recycled list object but starts it with no ops.
    list_.clear();
}

GraphicsContext* GraphicsContext::current() {
    auto& stack = contextStack();
    return stack.empty() ? nullptr : stack.back();
}

void GraphicsContext::pushContext(GraphicsContext& context) {
    contextStack().push_back(&context);
}

void GraphicsContext::popContext() {
    auto& stack = contextStack();
    // A pop on an empty stack is ignored.
    if (!stack.empty())
        stack.pop_back();
}

DisplayList GraphicsContext::takeDisplayList() {
    DisplayList out = std::move(list_);
    // Leaves a fresh list so the context can go on recording after the take.
    list_ = DisplayList();
    return out;
}

DrawOp GraphicsContext::op(DrawOp::Kind kind) const {
    DrawOp o;
    o.kind = kind;
    // Alpha is fixed at recording time; a later setAlpha does not change ops already made.
    o.alpha = state().alpha;
    return o;
}

void GraphicsContext::record(DrawOp op) {
    if (!op.view)
        op.view = drawingView_;
    place(op);
    list_.append(std::move(op));
}

void GraphicsContext::place(DrawOp& op) {
    // Placements start lazily with identity and an unbounded shown area. They are kept apart from
    // states_, so replayed ops move these but never state().
    if (placements_.empty())
        placements_.push_back({AffineTransform::identity(), Rect(-kUnbounded, -kUnbounded, 2 * kUnbounded, 2 * kUnbounded)});
    Placement& now = placements_.back();
    // Each op gets the shown area as it was before that op, a clip's own narrowing included.
    op.shown = now.shown;
    switch (op.kind) {
    case DrawOp::Kind::SaveGState:
    case DrawOp::Kind::BeginTransparencyLayer:
        placements_.push_back(now);
        return;
    case DrawOp::Kind::RestoreGState:
    case DrawOp::Kind::EndTransparencyLayer:
        // The base placement is never popped, so a stray restore keeps the outermost one.
        if (placements_.size() > 1)
            placements_.pop_back();
        return;
    case DrawOp::Kind::ConcatCTM:
        // New step first: after translating (10,0) and then scaling 2, the point (1,1) scales to
        // (2,2) and moves to (12,2).
        now.ctm = AffineTransform::concat(op.transform, now.ctm);
        return;
    case DrawOp::Kind::Clip:
        op.frame = now.ctm.apply(pathBounds(op.path));
        // The visible area narrows to the clip path's screen bounding box, a rectangle even for
        // curved or even-odd clips.
        now.shown = now.shown.intersection(op.frame);
        return;
    case DrawOp::Kind::FillPath:
    case DrawOp::Kind::StrokePath:
        op.frame = now.ctm.apply(pathBounds(op.path));
        placeWords(op, now.ctm);
        return;
    case DrawOp::Kind::LinearGradient:
        // A gradient keeps a default frame, since it has no rect of its own.
        return;
    case DrawOp::Kind::Caption:
        if (op.caption) {
            placeWords(op, now.ctm);
            op.frame = Rect();
            for (std::size_t i = 0; i < op.caption->lines.size(); ++i)
                op.frame = i ? op.frame.unionWith(op.caption->lines[i].frame) : op.caption->lines[i].frame;
        }
        return;
    default:
        op.frame = now.ctm.apply(op.rect);
        placeWords(op, now.ctm);
        return;
    }
}

void GraphicsContext::caption(Caption caption) {
    // An empty caption records nothing.
    if (caption.lines.empty())
        return;
    DrawOp o = op(DrawOp::Kind::Caption);
    o.caption = std::make_shared<const Caption>(std::move(caption));
    record(std::move(o));
}

void GraphicsContext::words(Caption words) {
    if (words.lines.empty())
        return;
    // The view's own ops are the last ones recorded: its subviews are drawn after it.
    auto& ops = list_.ops_;
    // Walks back only over the trailing run of this view's ops and gives the words to the latest
    // paint op that has no caption yet. When there is none, they become a separate Caption op.
    for (auto it = ops.rbegin(); it != ops.rend() && it->view == drawingView_; ++it) {
        if (!it->paints() || it->caption)
            continue;
        it->caption = std::make_shared<const Caption>(std::move(words));
        // Uses identity when nothing has been placed yet.
        placeWords(*it, placements_.empty() ? AffineTransform::identity() : placements_.back().ctm);
        return;
    }
    caption(std::move(words));
}

// Example: [Save, Restore, Restore, Begin] records Save, Restore and Begin, skips the second
// Restore, then appends End. States_ and transparencyDepth_ stay untouched, and every op is placed
// again against this context's placements.
void GraphicsContext::replay(const DisplayList& list) {
    // Open saves and groups, innermost last.
    std::vector<DrawOp::Kind> open;
    list_.reserveMore(list.size());
    for (const auto& o : list.ops()) {
        if (o.kind == DrawOp::Kind::SaveGState || o.kind == DrawOp::Kind::BeginTransparencyLayer) {
            open.push_back(o.kind);
        } else if (o.kind == DrawOp::Kind::RestoreGState || o.kind == DrawOp::Kind::EndTransparencyLayer) {
            auto begin = o.kind == DrawOp::Kind::RestoreGState ? DrawOp::Kind::SaveGState
                                                               : DrawOp::Kind::BeginTransparencyLayer;
            // A restore or end that does not close the innermost open kind is dropped.
            if (open.empty() || open.back() != begin)
                continue;
            open.pop_back();
        }
        record(o);
    }
    // Closes what the list left open, innermost first, so its saves and groups don't outlast it.
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        DrawOp close;
        close.kind = *it == DrawOp::Kind::SaveGState ? DrawOp::Kind::RestoreGState
                                                     : DrawOp::Kind::EndTransparencyLayer;
        record(std::move(close));
    }
}

// ---- State ----

void GraphicsContext::saveGState() {
    // Pushes a copy of the current state; restoreGState never pops below one entry, so the base
    // state stays.
    states_.push_back(state());
    record(op(DrawOp::Kind::SaveGState));
}

void GraphicsContext::restoreGState() {
    if (states_.size() < 2) {
        logLine("GraphicsContext: restoreGState without a matching saveGState ignored");
        return;
    }
    states_.pop_back();
    record(op(DrawOp::Kind::RestoreGState));
}

void GraphicsContext::translateCTM(double tx, double ty) {
    concatCTM(AffineTransform::makeTranslation(tx, ty));
}

void GraphicsContext::scaleCTM(double sx, double sy) {
    concatCTM(AffineTransform::makeScale(sx, sy));
}

void GraphicsContext::rotateCTM(double radians) {
    concatCTM(AffineTransform::makeRotation(radians));
}

void GraphicsContext::concatCTM(const AffineTransform& transform) {
    // The new step applies to user coordinates before the existing transform.
    state().ctm = AffineTransform::concat(transform, state().ctm);
    DrawOp o = op(DrawOp::Kind::ConcatCTM);
    o.transform = transform;
    record(std::move(o));
}

void GraphicsContext::setAlpha(double alpha) {
    state().alpha = std::clamp(alpha, 0.0, 1.0);
}

// ---- Path ----

void GraphicsContext::moveToPoint(double x, double y) {
    PathElement e;
    e.kind = PathElement::Kind::MoveTo;
    e.points[0] = {x, y};
    path_.elements.push_back(e);
}

void GraphicsContext::addLineToPoint(double x, double y) {
    PathElement e;
    e.kind = PathElement::Kind::LineTo;
    e.points[0] = {x, y};
    path_.elements.push_back(e);
}

void GraphicsContext::addQuadCurveToPoint(double cpx, double cpy, double x, double y) {
    PathElement e;
    e.kind = PathElement::Kind::QuadCurveTo;
    e.points[0] = {cpx, cpy};
    e.points[1] = {x, y};
    path_.elements.push_back(e);
}

void GraphicsContext::addCurveToPoint(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y) {
    PathElement e;
    e.kind = PathElement::Kind::CurveTo;
    e.points[0] = {cp1x, cp1y};
    e.points[1] = {cp2x, cp2y};
    e.points[2] = {x, y};
    path_.elements.push_back(e);
}

void GraphicsContext::addArcToPoint(double x1, double y1, double x2, double y2, double radius) {
    PathElement e;
    e.kind = PathElement::Kind::ArcToPoint;
    e.points[0] = {x1, y1};
    e.points[1] = {x2, y2};
    e.radius = radius;
    path_.elements.push_back(e);
}

void GraphicsContext::addArc(double x, double y, double radius, double startAngle, double endAngle,
                             bool clockwise) {
    PathElement e;
    e.kind = PathElement::Kind::Arc;
    e.points[0] = {x, y};
    e.radius = radius;
    e.startAngle = startAngle;
    e.endAngle = endAngle;
    e.clockwise = clockwise;
    path_.elements.push_back(e);
}

void GraphicsContext::addRect(const Rect& rect) {
    PathElement e;
    e.kind = PathElement::Kind::Rect;
    e.rect = rect;
    path_.elements.push_back(e);
}

void GraphicsContext::addRoundedRect(const Rect& rect, double radius) {
    // The radius is limited to half the shorter side: a 100 by 40 rect with radius 30 uses 20.
    radius = std::min({radius, rect.width() / 2, rect.height() / 2});
    // Zero, negative and NaN radii all fail this test and give a plain rect.
    if (!(radius > 0)) {
        addRect(rect);
        return;
    }
    moveToPoint(rect.minX() + radius, rect.minY());
    addArcToPoint(rect.maxX(), rect.minY(), rect.maxX(), rect.maxY(), radius);
    addArcToPoint(rect.maxX(), rect.maxY(), rect.minX(), rect.maxY(), radius);
    addArcToPoint(rect.minX(), rect.maxY(), rect.minX(), rect.minY(), radius);
    addArcToPoint(rect.minX(), rect.minY(), rect.maxX(), rect.minY(), radius);
    closePath();
}

void GraphicsContext::addEllipseInRect(const Rect& rect) {
    PathElement e;
    e.kind = PathElement::Kind::Ellipse;
    e.rect = rect;
    path_.elements.push_back(e);
}

void GraphicsContext::addPath(const Path& path) {
    path_.elements.insert(path_.elements.end(), path.elements.begin(), path.elements.end());
}

void GraphicsContext::closePath() {
    PathElement e;
    e.kind = PathElement::Kind::Close;
    path_.elements.push_back(e);
}

// ---- Painting ----

void GraphicsContext::paintPath(DrawOp::Kind kind, bool evenOdd, Path path) {
    // An empty path records nothing. A fill takes the fill colour, and a stroke takes the stroke
    // colour and line settings as they stand now.
    if (path.isEmpty())
        return;
    DrawOp o = op(kind);
    o.path = std::move(path);
    o.evenOdd = evenOdd;
    if (kind == DrawOp::Kind::FillPath)
        o.color = state().fill;
    if (kind == DrawOp::Kind::StrokePath) {
        o.color = state().stroke;
        o.lineWidth = state().lineWidth;
        o.lineCap = state().lineCap;
        o.lineJoin = state().lineJoin;
    }
    record(std::move(o));
}

void GraphicsContext::fillPath() {
    paintPath(DrawOp::Kind::FillPath, false, std::move(path_));
    // Reset after the move so the next path starts empty.
    path_ = {};
}

void GraphicsContext::fillBackground() {
    if (path_.isEmpty())
        return;
    DrawOp o = op(DrawOp::Kind::FillPath);
    o.path = std::move(path_);
    path_ = {};
    o.color = state().fill;
    // Marked as a background fill; otherwise recorded like a plain fill.
    o.background = true;
    record(std::move(o));
}

void GraphicsContext::fillPathWithBlur(double radius) {
    if (path_.isEmpty())
        return;
    DrawOp o = op(DrawOp::Kind::FillPath);
    o.path = std::move(path_);
    path_ = {};
    o.color = state().fill;
    // A non-finite or non-positive radius becomes 0.
    o.blurRadius = std::isfinite(radius) && radius > 0 ? radius : 0;
    record(std::move(o));
}

void GraphicsContext::eoFillPath() {
    paintPath(DrawOp::Kind::FillPath, true, std::move(path_));
    path_ = {};
}

void GraphicsContext::strokePath() {
    paintPath(DrawOp::Kind::StrokePath, false, std::move(path_));
    path_ = {};
}

void GraphicsContext::drawPath(PathDrawingMode mode) {
    Path path = std::move(path_);
    path_ = {};
    bool evenOdd = mode == PathDrawingMode::EOFill || mode == PathDrawingMode::EOFillStroke;
    // Every mode but Stroke fills first, from a copy; the stroke then takes the path and is never
    // even-odd.
    if (mode != PathDrawingMode::Stroke)
        paintPath(DrawOp::Kind::FillPath, evenOdd, path);
    if (mode == PathDrawingMode::Stroke || mode == PathDrawingMode::FillStroke ||
        mode == PathDrawingMode::EOFillStroke)
        paintPath(DrawOp::Kind::StrokePath, false, std::move(path));
}

void GraphicsContext::clip() {
    // Clipping to an empty path leaves nothing visible, as on the platform.
    DrawOp o = op(DrawOp::Kind::Clip);
    // Unlike painting, an empty path is still recorded.
    o.path = std::move(path_);
    path_ = {};
    record(std::move(o));
}

void GraphicsContext::eoClip() {
    DrawOp o = op(DrawOp::Kind::Clip);
    o.path = std::move(path_);
    o.evenOdd = true;
    path_ = {};
    record(std::move(o));
}

namespace {
Path rectPath(const Rect& rect, PathElement::Kind kind = PathElement::Kind::Rect) {
    PathElement e;
    e.kind = kind;
    e.rect = rect;
    return Path{{e}};
}
} // namespace

void GraphicsContext::fillRect(const Rect& rect) {
    paintPath(DrawOp::Kind::FillPath, false, rectPath(rect));
}

void GraphicsContext::strokeRect(const Rect& rect) {
    paintPath(DrawOp::Kind::StrokePath, false, rectPath(rect));
}

void GraphicsContext::strokeRectWithWidth(const Rect& rect, double width) {
    // The width is put back by hand, so no save or restore ops are recorded.
    double saved = state().lineWidth;
    state().lineWidth = width;
    strokeRect(rect);
    state().lineWidth = saved;
}

void GraphicsContext::clearRect(const Rect& rect) {
    DrawOp o = op(DrawOp::Kind::ClearRect);
    o.rect = rect;
    record(std::move(o));
}

void GraphicsContext::fillEllipseInRect(const Rect& rect) {
    paintPath(DrawOp::Kind::FillPath, false, rectPath(rect, PathElement::Kind::Ellipse));
}

void GraphicsContext::strokeEllipseInRect(const Rect& rect) {
    paintPath(DrawOp::Kind::StrokePath, false, rectPath(rect, PathElement::Kind::Ellipse));
}

void GraphicsContext::clipToRect(const Rect& rect) {
    // Unlike clip(), the path being built is left as it is.
    DrawOp o = op(DrawOp::Kind::Clip);
    o.path = rectPath(rect);
    record(std::move(o));
}

void GraphicsContext::drawLinearGradient(const Gradient& gradient, Point start, Point end, unsigned options) {
    // A gradient with no colours records nothing.
    if (gradient.colors.empty())
        return;
    DrawOp o = op(DrawOp::Kind::LinearGradient);
    o.linear = std::make_shared<const LinearGradientFill>(LinearGradientFill{gradient, start, end, options});
    record(std::move(o));
}

void GraphicsContext::drawImage(const Rect& rect, const std::shared_ptr<const Image>& image) {
    if (!image)
        return;
    DrawOp o = op(DrawOp::Kind::Image);
    o.image = image;
    o.rect = rect;
    record(std::move(o));
}

void GraphicsContext::drawText(const std::string& text, const Rect& rect, const Font& font,
                               TextAlignment alignment, int lines) {
    // Empty text records nothing, a negative line count becomes 0, and the text takes the fill
    // colour.
    if (text.empty())
        return;
    DrawOp o = op(DrawOp::Kind::Text);
    o.text = text;
    o.rect = rect;
    o.font = font;
    o.color = state().fill;
    o.alignment = int(alignment);
    o.lines = std::max(lines, 0);
    record(std::move(o));
}

void GraphicsContext::drawLayerAtPoint(Point point, const DrawingLayer& layer) {
    drawLayerInRect(Rect(point, layer.size()), layer);
}

void GraphicsContext::drawLayerInRect(const Rect& rect, const DrawingLayer& layer) {
    DrawOp o = op(DrawOp::Kind::Layer);
    o.rect = rect;
    // A separate DisplayList is built here, so later drawing into the layer does not change this
    // op.
    o.layer = std::make_shared<const DisplayList>(layer.displayList());
    o.layerSize = layer.size();
    record(std::move(o));
}

void GraphicsContext::beginTransparencyLayer() {
    ++transparencyDepth_;
    record(op(DrawOp::Kind::BeginTransparencyLayer));
}

void GraphicsContext::endTransparencyLayer() {
    // The depth counter keeps ends matched with begins.
    if (transparencyDepth_ == 0) {
        logLine("GraphicsContext: endTransparencyLayer without a matching begin ignored");
        return;
    }
    --transparencyDepth_;
    record(op(DrawOp::Kind::EndTransparencyLayer));
}

std::shared_ptr<DrawingLayer> DrawingLayer::createWithContext(GraphicsContext*, Size size) {
    // The context argument is unused; negative sizes become 0.
    return std::make_shared<DrawingLayer>(Size{std::max(size.width, 0.0), std::max(size.height, 0.0)});
}

void drawImageInRect(const std::shared_ptr<const Image>& image, const Rect& rect) {
    // Without a current context the image is not drawn.
    if (auto* g = GraphicsContext::current())
        g->drawImage(rect, image);
}

void drawImageAtPoint(const std::shared_ptr<const Image>& image, Point point) {
    // A null image draws nothing; otherwise it is drawn at its own size.
    if (image)
        drawImageInRect(image, Rect(point, image->size()));
}

} // namespace platform
