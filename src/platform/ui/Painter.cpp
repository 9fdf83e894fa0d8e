/*
 * Turns display lists into pixels with cairo, for bitmaps, PNG files and screen snapshots.
 * ListPainter walks a list's ops, mirroring each save and transparency layer as a frame on its own
 * stack so that unmatched ends are ignored and leftovers are closed; it paints paths, gradients,
 * images, text and nested layers. ImageSurfaces converts each image to a premultiplied surface
 * once per painter. Painter::render paints into a fresh surface and un-premultiplies it into a
 * Bitmap. Painter::snapshot instead reuses one surface kept across calls and writes it straight to
 * PNG through writeSurface.
 */
#include "platform/ui/Painter.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/foundation/Folder.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScreenPicture.h"
#include "platform/ui/TextFonts.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/View.h"

namespace platform {
namespace {

// The largest picture painted, in pixels a side (the library's own limit is 32767).
constexpr int kMaxPictureSide = 16384;

// The surface snapshots paint into, kept from one to the next (main thread only).
struct KeptSurface {
    // Null until the first snapshot succeeds; `size` is the screen size in points it was made for,
    // compared on each snapshot to decide whether it can be reused.
    cairo_surface_t* surface = nullptr;
    Size size;
} keptSurface;

void releaseKeptSurface() {
    if (keptSurface.surface)
        cairo_surface_destroy(keptSurface.surface);
    // Resetting also clears `size`, so the next snapshot makes a new surface rather than matching
    // a stale size.
    keptSurface = {};
}

// The kept surface is released when the process ends, before the fonts (TextFonts), so that a
// leak checker sees a clean exit; nothing paints after that: the fonts are loaded first, so the
// release, registered after theirs, runs before it. The 2D library's own static data is left to
// the exit: the text library may still hold a face of it then, and resetting that data with a
// face alive aborts.
void releaseKeptSurfaceAtExit() {
    static std::once_flag once;
    std::call_once(once, [] {
        textLayoutContext();
        std::atexit(releaseKeptSurface);
    });
}

// ---- Painting: display lists into a cairo surface ----

// The images an image surface was made for, so each is converted once per painting.
class ImageSurfaces {
public:
    // Null entries are cached failures and are not surfaces, so they are skipped.
    ~ImageSurfaces() {
        for (auto& [image, surface] : surfaces_)
            if (surface)
                cairo_surface_destroy(surface);
    }
    // Null for an image whose pixels do not match its size, or that is too large.
    cairo_surface_t* surfaceFor(const Image& image) {
        // Keyed by the image's address, so the same Image drawn many times in one painting is
        // converted once; a failure is cached as null too, so a bad image is not retried or
        // reported again within this painter.
        if (auto it = surfaces_.find(&image); it != surfaces_.end())
            return it->second;
        cairo_surface_t* surface = make(image);
        surfaces_[&image] = surface;
        return surface;
    }

private:
    static void reportOnce(const Image& image, std::string_view why) {
        // The set lives for the whole process and is shared by every painter, so each image name
        // is logged at most once per run; all unnamed images share one entry and are reported
        // together once.
        static std::mutex lock;
        static std::set<std::string> reported;
        std::lock_guard guard(lock);
        std::string name = image.name().empty() ? "an unnamed image" : image.name();
        if (reported.insert(name).second)
            logLine("ScreenPicture: " + name + " not drawn: " + std::string(why));
    }

    static cairo_surface_t* make(const Image& image) {
        int w = image.pixelWidth(), h = image.pixelHeight();
        // Rejects empty images and any side above kMaxPictureSide before any memory is asked for.
        if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) {
            reportOnce(image, "its size is out of range");
            return nullptr;
        }
        const auto& px = image.pixels();
        // The pixels must be exactly four bytes (red, green, blue, alpha) per pixel; for 10 by 5
        // that is 200 bytes.
        if (px.size() != std::size_t(w) * std::size_t(h) * 4) {
            reportOnce(image, "its pixels do not match its size");
            return nullptr;
        }
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        // A failed create still returns an error surface that must be destroyed.
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            reportOnce(image, "no memory for its pixels");
            return nullptr;
        }
        // Flushing before touching the data directly, and marking it dirty afterwards, keeps
        // cairo's view of the pixels in step with the writes.
        cairo_surface_flush(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
            const std::uint8_t* in = px.data() + std::size_t(y) * std::size_t(w) * 4;
            for (int x = 0; x < w; ++x, in += 4) {
                std::uint32_t a = in[3];
                // Cairo's ARGB32 keeps colour premultiplied by alpha; rounding to nearest, a red
                // of 255 at alpha 128 becomes (255*128+127)/255 = 128.
                auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
                // Each pixel is one native 32-bit word with alpha in the top byte, then red, green
                // and blue.
                row[x] = (a << 24) | (pre(in[0]) << 16) | (pre(in[1]) << 8) | pre(in[2]);
            }
        }
        cairo_surface_mark_dirty(surface);
        return surface;
    }

    std::unordered_map<const Image*, cairo_surface_t*> surfaces_;
};

// Non-finite coordinates are dropped before reaching cairo, which would otherwise put the context
// into an error state and stop all further drawing.
bool finite(Point p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}
bool finite(const Rect& r) {
    return finite(r.origin) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// Replays one display list onto a cairo context. It owns no context; the caller creates and
// destroys `cr`. Its image surfaces live as long as the painter.
class ListPainter {
public:
    explicit ListPainter(cairo_t* cr) : cr_(cr) {}

    void paint(const DisplayList& list) {
        // Nested paints (layers and masks) pass through here too; `base` makes each close only the
        // frames opened by its own list.
        std::size_t base = frames_.size();
        for (const auto& op : list.ops())
            step(op);
        // Whatever the list left open is closed here.
        while (frames_.size() > base)
            closeFrame();
    }

private:
    enum class Frame { Save, Group };
    struct Open {
        Frame kind;
        bool hiddenBefore;
    };

    // Closes the innermost frame: a save is restored, a group is composited onto what lies below
    // unless drawing is hidden. Either way, `hidden_` returns to its value when the frame opened.
    void closeFrame() {
        Open top = frames_.back();
        frames_.pop_back();
        if (top.kind == Frame::Save) {
            cairo_restore(cr_);
        } else {
            cairo_pop_group_to_source(cr_);
            if (!hidden_)
                cairo_paint(cr_);
        }
        hidden_ = top.hiddenBefore;
    }

    // The structure ops are handled before the hidden check so that frames stay balanced even
    // while nothing is drawn.
    void step(const DrawOp& op) {
        switch (op.kind) {
        case DrawOp::Kind::SaveGState:
            cairo_save(cr_);
            frames_.push_back({Frame::Save, hidden_});
            return;
        case DrawOp::Kind::RestoreGState:
            // A restore that does not match an open save, such as one inside an unclosed layer or
            // one with nothing open, is ignored.
            if (!frames_.empty() && frames_.back().kind == Frame::Save)
                closeFrame();
            return;
        case DrawOp::Kind::BeginTransparencyLayer:
            cairo_push_group(cr_);
            frames_.push_back({Frame::Group, hidden_});
            return;
        case DrawOp::Kind::EndTransparencyLayer:
            // Likewise, an end of layer is honoured only when a layer is the innermost frame.
            if (!frames_.empty() && frames_.back().kind == Frame::Group)
                endGroup(op);
            return;
        case DrawOp::Kind::ConcatCTM:
            concat(op.transform);
            return;
        default:
            break;
        }
        // Once a flattened transform has hidden drawing, clips and draws are skipped until the
        // frame that was open then is closed.
        if (hidden_)
            return;
        switch (op.kind) {
        case DrawOp::Kind::Clip:
            buildPath(op.path);
            cairo_set_fill_rule(cr_, op.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            cairo_clip(cr_);
            break;
        case DrawOp::Kind::FillPath:
            if (op.blurRadius > 0) {
                blurredFill(op);
                break;
            }
            buildPath(op.path);
            setColor(op.color, op.alpha);
            cairo_set_fill_rule(cr_, op.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr_);
            break;
        case DrawOp::Kind::StrokePath:
            // A zero, negative, NaN or infinite width draws nothing.
            if (!(op.lineWidth > 0) || !std::isfinite(op.lineWidth))
                break;
            buildPath(op.path);
            setColor(op.color, op.alpha);
            cairo_set_line_width(cr_, op.lineWidth);
            cairo_set_line_cap(cr_, op.lineCap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                                    : op.lineCap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                                    : CAIRO_LINE_CAP_BUTT);
            cairo_set_line_join(cr_, op.lineJoin == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                                     : op.lineJoin == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                      : CAIRO_LINE_JOIN_MITER);
            cairo_stroke(cr_);
            break;
        case DrawOp::Kind::ClearRect:
            if (!finite(op.rect))
                break;
            // The clear operator is set inside its own save and restore so that later fills blend
            // normally again.
            cairo_save(cr_);
            cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
            cairo_rectangle(cr_, op.rect.x(), op.rect.y(), op.rect.width(), op.rect.height());
            cairo_fill(cr_);
            cairo_restore(cr_);
            break;
        case DrawOp::Kind::LinearGradient:
            gradient(op);
            break;
        case DrawOp::Kind::Image:
            if (op.image)
                image(*op.image, op.rect, op.alpha);
            break;
        case DrawOp::Kind::Text:
            text(op);
            break;
        case DrawOp::Kind::Layer:
            drawnLayer(op);
            break;
        default:
            break;
        }
    }

    // A fill softened by a blur: the shape is drawn into a coverage mask in device pixels,
    // blurred there, and the colour painted through it.
    void blurredFill(const DrawOp& op) {
        buildPath(op.path);
        cairo_matrix_t m;
        cairo_get_matrix(cr_, &m);
        // The platform's blur radius spans about two standard deviations.
        double sigma = op.blurRadius / 2 * std::sqrt(std::abs(m.xx * m.yy - m.xy * m.yx));
        int reach = int(std::ceil(3 * sigma));
        double x1, y1, x2, y2;
        cairo_fill_extents(cr_, &x1, &y1, &x2, &y2);
        DeviceBox shape = deviceBox(x1, y1, x2, y2);
        cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
        DeviceBox clip = deviceBox(x1, y1, x2, y2);
        // With no usable blur, or one too wide to paint, the shape is filled sharply instead; this
        // fill also consumes the built path.
        if (!(sigma > 0) || !std::isfinite(sigma) || reach > kMaxPictureSide) {
            cairo_fill(cr_);
            return;
        }
        // Only what lands inside the clip is needed, and only the shape within the blur's
        // reach of it contributes.
        double left = std::max(shape.x1 - reach, clip.x1 - reach);
        double top = std::max(shape.y1 - reach, clip.y1 - reach);
        double right = std::min(shape.x2 + reach, clip.x2 + reach);
        double bottom = std::min(shape.y2 + reach, clip.y2 + reach);
        // Nothing to paint, or a mask too large; the path is discarded so it cannot leak into the
        // next op.
        if (!(right > left) || !(bottom > top) || right - left > kMaxPictureSide || bottom - top > kMaxPictureSide) {
            cairo_new_path(cr_);
            return;
        }
        int x0 = int(std::floor(left)), y0 = int(std::floor(top));
        int w = int(std::ceil(right)) - x0, h = int(std::ceil(bottom)) - y0;
        // The path is copied while `cr_` still holds it and then cleared there; it is replayed
        // into the mask, which is drawn with the same transform moved so that the box's corner is
        // the mask's origin.
        cairo_path_t* path = cairo_copy_path(cr_);
        cairo_new_path(cr_);
        cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
        cairo_t* mc = cairo_create(mask);
        cairo_matrix_t shifted = m;
        shifted.x0 -= x0;
        shifted.y0 -= y0;
        cairo_set_matrix(mc, &shifted);
        cairo_append_path(mc, path);
        cairo_set_fill_rule(mc, op.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        cairo_fill(mc);
        cairo_destroy(mc);
        cairo_path_destroy(path);
        // A mask that could not be made draws nothing; it is destroyed either way.
        if (cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS) {
            cairo_surface_flush(mask);
            boxBlur(cairo_image_surface_get_data(mask), w, h, cairo_image_surface_get_stride(mask), sigma);
            cairo_surface_mark_dirty(mask);
            cairo_save(cr_);
            // The mask is in device pixels, so it is applied under the identity matrix at the
            // box's device corner.
            cairo_identity_matrix(cr_);
            setColor(op.color, op.alpha);
            cairo_mask_surface(cr_, mask, x0, y0);
            cairo_restore(cr_);
        }
        cairo_surface_destroy(mask);
    }

    struct DeviceBox {
        double x1, y1, x2, y2;
    };
    // The device-space box around a user-space box.
    DeviceBox deviceBox(double x1, double y1, double x2, double y2) {
        // Starts inverted so that the first corner sets the box; all four corners are mapped
        // because a rotation can move any of them outward.
        DeviceBox box{INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (Point p : {Point{x1, y1}, Point{x2, y1}, Point{x1, y2}, Point{x2, y2}}) {
            cairo_user_to_device(cr_, &p.x, &p.y);
            box = {std::min(box.x1, p.x), std::min(box.y1, p.y), std::max(box.x2, p.x), std::max(box.y2, p.y)};
        }
        return box;
    }

    // Three passes of a box blur each way come close to a Gaussian blur of `sigma` pixels.
    static void boxBlur(unsigned char* data, int w, int h, int stride, double sigma) {
        // Three box passes of width 2r+1 give a variance of r²+r, so r solves r²+r = sigma²; for
        // sigma 3 that is about 2.54, rounded to 3, a window of 7. The radius is never below 1.
        int radius = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
        // One scratch line long enough for a row or a column, copied in first so the pass can
        // write its results in place.
        std::vector<unsigned char> line(std::size_t(std::max(w, h)));
        // A running sum over the window slides along the line; samples beyond either end count as
        // zero, which lets the edges fade out.
        auto pass = [&](unsigned char* start, int count, std::ptrdiff_t step) {
            for (int i = 0; i < count; ++i)
                line[std::size_t(i)] = start[i * step];
            int window = 2 * radius + 1;
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += i >= 0 && i < count ? line[std::size_t(i)] : 0;
            for (int i = 0; i < count; ++i) {
                // Rounds to nearest: a sum of 10 over a window of 7 gives (10+3)/7 = 1.
                start[i * step] = static_cast<unsigned char>((sum + window / 2) / window);
                int out = i - radius, in = i + radius + 1;
                sum += (in < count ? line[std::size_t(in)] : 0) - (out >= 0 ? line[std::size_t(out)] : 0);
            }
        };
        // Each round blurs every row and then every column.
        for (int round = 0; round < 3; ++round) {
            for (int y = 0; y < h; ++y)
                pass(data + std::ptrdiff_t(y) * stride, w, 1);
            for (int x = 0; x < w; ++x)
                pass(data + x, h, stride);
        }
    }

    void concat(const AffineTransform& t) {
        double det = t.a * t.d - t.b * t.c;
        // A determinant of zero (for instance a scale of 0 on one axis) or any non-finite part
        // would put cairo into an error state.
        if (!std::isfinite(det) || !std::isfinite(t.tx) || !std::isfinite(t.ty) || det == 0) {
            // A flattened space shows nothing; the library would refuse it outright.
            hidden_ = true;
            return;
        }
        cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
        cairo_transform(cr_, &m);
    }

    // Pops the layer's content, restores `hidden_` from its frame, then composites the content
    // with the op's mask and alpha unless the space around it is hidden.
    void endGroup(const DrawOp& op) {
        Open top = frames_.back();
        frames_.pop_back();
        cairo_pattern_t* content = cairo_pop_group(cr_);
        hidden_ = top.hiddenBefore;
        if (!hidden_) {
            cairo_set_source(cr_, content);
            if (op.mask) {
                // The mask list is painted into a group of its own; the marker pushed on `frames_`
                // stops paint's closing of leftovers at it, and it is popped by hand because
                // cairo_pop_group below ends that group.
                cairo_push_group(cr_);
                frames_.push_back({Frame::Group, hidden_});
                paint(*op.mask);
                frames_.pop_back();
                cairo_pattern_t* maskPattern = cairo_pop_group(cr_);
                cairo_set_source(cr_, content);
                // cairo_mask takes no opacity, so with alpha below 1 the masked content goes into
                // one more group that is then painted with that alpha.
                if (op.alpha < 1) {
                    cairo_push_group(cr_);
                    cairo_mask(cr_, maskPattern);
                    cairo_pop_group_to_source(cr_);
                    cairo_paint_with_alpha(cr_, op.alpha);
                } else {
                    cairo_mask(cr_, maskPattern);
                }
                cairo_pattern_destroy(maskPattern);
            } else {
                cairo_paint_with_alpha(cr_, std::clamp(op.alpha, 0.0, 1.0));
            }
        }
        cairo_pattern_destroy(content);
    }

    void setColor(const Color& c, double alpha) {
        // The colour's own alpha is multiplied by the op's alpha; 0.5 under 0.5 paints at 0.25,
        // and the result is clamped to 0 through 1.
        cairo_set_source_rgba(cr_, c.red, c.green, c.blue, std::clamp(c.alpha * alpha, 0.0, 1.0));
    }

    void buildPath(const Path& path) {
        cairo_new_path(cr_);
        for (const auto& e : path.elements)
            addElement(e);
    }

    void addElement(const PathElement& e) {
        using K = PathElement::Kind;
        switch (e.kind) {
        case K::MoveTo:
            // A move to a non-finite point is dropped, leaving any current point as it was.
            if (finite(e.points[0]))
                cairo_move_to(cr_, e.points[0].x, e.points[0].y);
            break;
        case K::LineTo:
            if (finite(e.points[0]))
                lineTo(e.points[0]);
            break;
        case K::QuadCurveTo: {
            if (!finite(e.points[0]) || !finite(e.points[1]))
                break;
            // The quadratic starts at the current point; with none it starts at its own control
            // point. Its cubic controls lie two thirds of the way from each end to the quadratic's
            // control point.
            Point p0 = currentPoint().value_or(e.points[0]);
            Point c = e.points[0], p = e.points[1];
            // The cubic with the same shape as the quadratic.
            cairo_curve_to(cr_, p0.x + 2.0 / 3 * (c.x - p0.x), p0.y + 2.0 / 3 * (c.y - p0.y),
                           p.x + 2.0 / 3 * (c.x - p.x), p.y + 2.0 / 3 * (c.y - p.y), p.x, p.y);
            break;
        }
        case K::CurveTo:
            if (finite(e.points[0]) && finite(e.points[1]) && finite(e.points[2])) {
                // With no current point the curve begins at its first control point rather than
                // being dropped.
                if (!currentPoint())
                    cairo_move_to(cr_, e.points[0].x, e.points[0].y);
                cairo_curve_to(cr_, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                               e.points[2].y);
            }
            break;
        case K::ArcToPoint:
            arcToPoint(e.points[0], e.points[1], e.radius);
            break;
        case K::Arc:
            if (finite(e.points[0]) && std::isfinite(e.radius) && e.radius >= 0 && std::isfinite(e.startAngle) &&
                std::isfinite(e.endAngle)) {
                // The clockwise flag picks cairo's decreasing-angle arc; otherwise angles
                // increase.
                if (e.clockwise)
                    cairo_arc_negative(cr_, e.points[0].x, e.points[0].y, e.radius, e.startAngle, e.endAngle);
                else
                    cairo_arc(cr_, e.points[0].x, e.points[0].y, e.radius, e.startAngle, e.endAngle);
            }
            break;
        case K::Rect:
            if (finite(e.rect))
                cairo_rectangle(cr_, e.rect.x(), e.rect.y(), e.rect.width(), e.rect.height());
            break;
        case K::Ellipse: {
            Rect r = e.rect;
            // A zero side would need a singular scale below, which cairo refuses.
            if (!finite(r) || r.width() == 0 || r.height() == 0)
                break;
            cairo_save(cr_);
            cairo_translate(cr_, r.midX(), r.midY());
            // A unit circle is drawn under a scale of half the width and half the height; cairo
            // keeps the path in device space, so restoring the matrix leaves the ellipse in place.
            cairo_scale(cr_, std::abs(r.width()) / 2, std::abs(r.height()) / 2);
            cairo_new_sub_path(cr_);
            cairo_arc(cr_, 0, 0, 1, 0, 2 * std::numbers::pi);
            cairo_close_path(cr_);
            cairo_restore(cr_);
            break;
        }
        case K::Close:
            cairo_close_path(cr_);
            break;
        }
    }

    std::optional<Point> currentPoint() {
        if (!cairo_has_current_point(cr_))
            return std::nullopt;
        double x, y;
        cairo_get_current_point(cr_, &x, &y);
        return Point{x, y};
    }

    void lineTo(Point p) {
        if (currentPoint())
            cairo_line_to(cr_, p.x, p.y);
        else
            cairo_move_to(cr_, p.x, p.y);
    }

    // A line to the first tangent point and the arc of `r` round the corner p1, towards p2.
    void arcToPoint(Point p1, Point p2, double r) {
        if (!finite(p1) || !finite(p2) || !std::isfinite(r))
            return;
        // With no current point there is no incoming line, so the op only moves to the corner.
        auto start = currentPoint();
        if (!start) {
            cairo_move_to(cr_, p1.x, p1.y);
            return;
        }
        Point p0 = *start;
        double v1x = p0.x - p1.x, v1y = p0.y - p1.y, v2x = p2.x - p1.x, v2y = p2.y - p1.y;
        double l1 = std::hypot(v1x, v1y), l2 = std::hypot(v2x, v2y);
        double cross = v1x * v2y - v1y * v2x;
        // A zero radius, a zero-length leg or legs on one line (the cross product tiny against
        // their lengths) reduce to a straight line to the corner.
        if (r <= 0 || l1 == 0 || l2 == 0 || std::abs(cross) < 1e-12 * l1 * l2) {
            cairo_line_to(cr_, p1.x, p1.y);
            return;
        }
        v1x /= l1, v1y /= l1, v2x /= l2, v2y /= l2;
        double cosTheta = std::clamp(v1x * v2x + v1y * v2y, -1.0, 1.0);
        // The legs are now unit vectors and theta is the angle between them. The tangent points
        // lie r/tan(theta/2) from the corner along each leg, and the centre lies r/sin(theta/2)
        // along the bisector; for a right angle with r = 10 that is 10 along each leg and about
        // 14.1 to the centre.
        double theta = std::acos(cosTheta);
        double d = r / std::tan(theta / 2);
        Point t1{p1.x + v1x * d, p1.y + v1y * d};
        Point t2{p1.x + v2x * d, p1.y + v2y * d};
        double bx = v1x + v2x, by = v1y + v2y, bl = std::hypot(bx, by);
        double h = r / std::sin(theta / 2);
        Point c{p1.x + bx / bl * h, p1.y + by / bl * h};
        double a0 = std::atan2(t1.y - c.y, t1.x - c.x);
        double a1 = std::atan2(t2.y - c.y, t2.x - c.x);
        cairo_line_to(cr_, t1.x, t1.y);
        // The sign of the cross product tells which way the corner turns, and so which way round
        // the arc runs from the first tangent point to the second.
        if (cross < 0)
            cairo_arc(cr_, c.x, c.y, r, a0, a1);
        else
            cairo_arc_negative(cr_, c.x, c.y, r, a0, a1);
    }

    void gradient(const DrawOp& op) {
        if (!op.linear)
            return;
        const LinearGradientFill& fill = *op.linear;
        const auto& colors = fill.gradient.colors;
        if (colors.empty() || !finite(fill.start) || !finite(fill.end))
            return;
        cairo_pattern_t* pattern = cairo_pattern_create_linear(fill.start.x, fill.start.y, fill.end.x, fill.end.y);
        for (std::size_t i = 0; i < colors.size(); ++i) {
            // A colour with no given location is spaced evenly: three colours fall at 0, 0.5 and
            // 1, and a single colour at 0. Locations are clamped into 0 through 1.
            double at = i < fill.gradient.locations.size()
                            ? fill.gradient.locations[i]
                            : (colors.size() == 1 ? 0 : double(i) / double(colors.size() - 1));
            const Color& c = colors[i];
            cairo_pattern_add_color_stop_rgba(pattern, std::clamp(at, 0.0, 1.0), c.red, c.green, c.blue,
                                              std::clamp(c.alpha * op.alpha, 0.0, 1.0));
        }
        // The options test here relies on GradientDrawing converting to bool.
        bool before = fill.options & GradientDrawing::DrawsBeforeStartLocation;
        bool after = fill.options & GradientDrawing::DrawsAfterEndLocation;
        // Padding extends the end colours past both ends; without either option nothing is painted
        // outside the stops.
        cairo_pattern_set_extend(pattern, before || after ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
        cairo_save(cr_);
        // Only when exactly one side extends does the clip below trim the padding on the other
        // side.
        if (before != after)
            clipToGradientSide(fill.start, fill.end, before);
        cairo_set_source(cr_, pattern);
        // The gradient fills the whole current clip; this op builds no path of its own.
        cairo_paint(cr_);
        cairo_restore(cr_);
        cairo_pattern_destroy(pattern);
    }

    // The library pads a gradient on both sides or neither. To extend it on one side only,
    // the paint is clipped to the band between start and end plus the half-plane beyond the
    // side that is extended.
    void clipToGradientSide(Point start, Point end, bool before) {
        double dx = end.x - start.x, dy = end.y - start.y;
        double length = std::hypot(dx, dy);
        // A gradient whose start and end coincide, or whose length is not finite, gets no clip.
        if (!(length > 0) || !std::isfinite(length))
            return;
        double ux = dx / length, uy = dy / length; // along the axis
        double nx = -uy, ny = ux;                  // across it
        // Far enough to cover everything the current clip lets through.
        double x1, y1, x2, y2;
        cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
        // The reach is at least the gradient's length plus the distance from the start to the
        // farthest clip corner, so the clip rectangle covers everything visible on the kept side.
        double reach = length;
        for (Point corner : {Point{x1, y1}, Point{x2, y1}, Point{x1, y2}, Point{x2, y2}})
            reach = std::max(reach, std::hypot(corner.x - start.x, corner.y - start.y) + length);
        // Distances run along the axis from the start: extending before keeps from -reach up to
        // the end, extending after keeps from the start to +reach; across the axis it is ±reach
        // either way.
        double from = before ? -reach : 0;
        double to = before ? length : reach;
        auto at = [&](double along, double across) {
            return Point{start.x + ux * along + nx * across, start.y + uy * along + ny * across};
        };
        Point corners[] = {at(from, -reach), at(to, -reach), at(to, reach), at(from, reach)};
        cairo_new_path(cr_);
        cairo_move_to(cr_, corners[0].x, corners[0].y);
        for (int i = 1; i < 4; ++i)
            cairo_line_to(cr_, corners[i].x, corners[i].y);
        cairo_close_path(cr_);
        cairo_clip(cr_);
    }

    void image(const Image& image, const Rect& rect, double alpha) {
        // A non-finite or zero-sized rectangle draws nothing; a negative size is allowed through.
        if (!finite(rect) || rect.width() == 0 || rect.height() == 0)
            return;
        cairo_surface_t* surface = images_.surfaceFor(image);
        if (!surface)
            return;
        cairo_save(cr_);
        cairo_rectangle(cr_, rect.x(), rect.y(), rect.width(), rect.height());
        cairo_clip(cr_);
        cairo_translate(cr_, rect.x(), rect.y());
        // Image pixels are scaled onto the rectangle: a 100 by 50 pixel image in a 200 by 100
        // rectangle is scaled by 2 each way.
        cairo_scale(cr_, rect.width() / image.pixelWidth(), rect.height() / image.pixelHeight());
        cairo_set_source_surface(cr_, surface, 0, 0);
        // Padding keeps the picture's edges solid when it is scaled; the clip keeps it in
        // its rectangle.
        cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
        cairo_paint_with_alpha(cr_, std::clamp(alpha, 0.0, 1.0));
        cairo_restore(cr_);
    }

    void text(const DrawOp& op) {
        // Text shaping and drawing happen in TextLayout; the callback lets it set colours with the
        // op's alpha applied.
        TextLayout::paintText(cr_, op, [&](const Color& color) { setColor(color, op.alpha); });
    }

    void drawnLayer(const DrawOp& op) {
        // A missing layer, a non-finite rectangle or a layer with no positive size draws nothing.
        if (!op.layer || !finite(op.rect) || op.layerSize.width <= 0 || op.layerSize.height <= 0)
            return;
        cairo_save(cr_);
        // A save frame wraps the layer so that closeFrame below undoes its clip and transform, and
        // restores `hidden_` should the layer's own transforms hide drawing.
        frames_.push_back({Frame::Save, hidden_});
        cairo_rectangle(cr_, op.rect.x(), op.rect.y(), op.rect.width(), op.rect.height());
        cairo_clip(cr_);
        cairo_translate(cr_, op.rect.x(), op.rect.y());
        // The layer's list, drawn in its own size, is scaled to the op's rectangle: a 50 by 50
        // layer in a 100 by 25 rectangle is scaled by 2 across and 0.5 down.
        cairo_scale(cr_, op.rect.width() / op.layerSize.width, op.rect.height() / op.layerSize.height);
        paint(*op.layer);
        closeFrame();
    }

    cairo_t* cr_;
    // Open saves and layers, innermost last; it mirrors cairo's own save and group stack.
    std::vector<Open> frames_;
    bool hidden_ = false;
    // Declared last so it is destroyed first, while the rest of the painter is still alive.
    ImageSurfaces images_;
};

// Points map to whole pixels by rounding up, so 320.5 becomes 321; sizes above kMaxPictureSide are
// capped to it, and NaN, infinite, zero or negative sizes give 0.
int pixelsFor(double points) {
    if (!std::isfinite(points) || points <= 0)
        return 0;
    return int(std::min(std::ceil(points), double(kMaxPictureSide)));
}



// Owns one of the library's image surfaces.
struct Surface {
    // Null, or a surface owned by this object and destroyed with it.
    cairo_surface_t* surface = nullptr;
    Surface() = default;
    explicit Surface(cairo_surface_t* s) : surface(s) {}
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    ~Surface() {
        if (surface)
            cairo_surface_destroy(surface);
    }
};

// Paints `list` over what `surface` holds.
void paintInto(cairo_surface_t* surface, const DisplayList& list) {
    cairo_t* cr = cairo_create(surface);
    {
        // The painter is scoped so that its image surfaces are destroyed before the context is
        // checked and destroyed.
        ListPainter painter(cr);
        painter.paint(list);
    }
    // A cairo error stops all further drawing on the context; it is logged once here rather than
    // per op.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        logLine(std::string("Painter: painting stopped: ") + cairo_status_to_string(cairo_status(cr)));
    cairo_destroy(cr);
    // The flush makes the painted pixels ready for direct reads of the surface's data.
    cairo_surface_flush(surface);
}

// A new transparent surface of `size` points; none when the size is empty or there is no
// memory for it.
std::unique_ptr<Surface> makeSurface(Size size) {
    int w = pixelsFor(size.width), h = pixelsFor(size.height);
    if (w == 0 || h == 0)
        return nullptr;
    // Cairo's new image surfaces start fully transparent.
    auto out = std::make_unique<Surface>(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    // On failure `out` still owns the error surface and destroys it when it goes out of scope.
    if (cairo_surface_status(out->surface) != CAIRO_STATUS_SUCCESS) {
        logLine("Painter: no memory for a picture of " + toString(size));
        return nullptr;
    }
    return out;
}

// `list` painted into a transparent surface of `size` points.
std::unique_ptr<Surface> paintSurface(const DisplayList& list, Size size) {
    auto out = makeSurface(size);
    if (out)
        paintInto(out->surface, list);
    return out;
}

// The list of the whole screen: white where nothing is drawn, as an empty screen shows.
// `recycled` lends its room (a list of the previous picture).
DisplayList screenList(DisplayList recycled = {}) {
    // Its first op covers the whole screen in white, so painting it over a surface replaces
    // everything the surface held before.
    return ScreenPicture::composeScreen(Color::whiteColor(), std::move(recycled));
}

// Collects the PNG bytes cairo hands over.
cairo_status_t appendPNGBytes(void* closure, const unsigned char* data, unsigned int length) {
    // Always reports success, so the encoding runs to the end and any failure comes from cairo
    // itself.
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Writes `surface` as a PNG file through a temporary name renamed into place, both beneath the
// descriptor of the file's folder: a link at the file's name is replaced, never followed, and a
// folder below the device home reached through a link is refused.
bool writeSurface(cairo_surface_t* surface, const std::filesystem::path& path, Error* error) {
    auto fail = [&](std::string why) {
        if (error)
            *error = Error{kPOSIXErrorDomain, 5, "Cannot write the picture " + path.string() + ": " + why, {}};
        return false;
    };
    // A null surface is how callers report a picture they could not make, and it produces this
    // error.
    if (!surface)
        return fail("the picture is empty or malformed");
    std::string png;
    // The PNG is encoded fully in memory first, so an encoding failure touches no file.
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, appendPNGBytes, &png);
    if (status != CAIRO_STATUS_SUCCESS)
        return fail(cairo_status_to_string(status));
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    // A path ending in a separator, or one that cannot be made absolute, names no file.
    if (ec || !absolute.has_filename())
        return fail("not a file name");
    Error why;
    // The folder of the path the person named (the runner's snapshot command), as given.
    auto folder = Folder::openPath(absolute.parent_path(), Folder::PathLinks::Followed, &why);
    if (!folder || !folder->writeAtomically(absolute.filename(), png, &why))
        return fail(why.localizedDescription);
    return true;
}


} // namespace

Bitmap::RGBA Bitmap::pixel(int x, int y) const {
    // Any coordinate outside the bitmap, including any coordinate of an empty bitmap, gives a
    // value-initialised pixel.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return {};
    const std::uint8_t* p = pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

Bitmap Painter::render(const DisplayList& list, Size size) {
    Bitmap out;
    auto painted = paintSurface(list, size);
    // A size that rounds to no pixels, or one with no memory, gives an empty bitmap with zero
    // width and height.
    if (!painted)
        return out;
    cairo_surface_t* surface = painted->surface;
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    out.width = w;
    out.height = h;
    out.pixels.resize(std::size_t(w) * std::size_t(h) * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
        std::uint8_t* px = out.pixels.data() + std::size_t(y) * std::size_t(w) * 4;
        for (int x = 0; x < w; ++x, px += 4) {
            std::uint32_t v = row[x];
            std::uint32_t a = v >> 24;
            // Un-premultiplies with rounding and a cap at 255: a stored 128 at alpha 128 gives
            // (128*255+64)/128 = 255. A fully transparent pixel comes out as all zeros.
            auto un = [a](std::uint32_t c) { return std::uint8_t(a ? std::min<std::uint32_t>(255, (c * 255 + a / 2) / a) : 0); };
            px[0] = un((v >> 16) & 0xff);
            px[1] = un((v >> 8) & 0xff);
            px[2] = un(v & 0xff);
            px[3] = std::uint8_t(a);
        }
    }
    return out;
}

Bitmap Painter::renderScreen() {
    Size size = Screen::main().bounds().size;
    // The size is in points, rounded up to whole pixels by pixelsFor.
    return render(screenList(), size);
}

Bitmap Painter::renderView(View& root, Size size) {
    GraphicsContext g(size);
    Rect placed = root.convertRectTo(root.bounds(), nullptr);
    // The root's bounds converted with no target view place it in the space the composed picture
    // is drawn in; shifting by that origin puts the root's top-left corner at the bitmap's origin.
    g.translateCTM(-placed.x(), -placed.y());
    g.replay(ScreenPicture::compose(root));
    return render(g.takeDisplayList(), size);
}

bool Painter::writePNG(const Bitmap& bitmap, const std::filesystem::path& path, Error* error) {
    // An empty bitmap, or one whose pixels do not match four bytes per pixel, is refused with the
    // error for a malformed picture.
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.pixels.size() != std::size_t(bitmap.width) * std::size_t(bitmap.height) * 4)
        return writeSurface(nullptr, path, error);
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.width, bitmap.height));
    // No memory for the surface is reported the same way; the Surface wrapper still destroys the
    // error surface.
    if (cairo_surface_status(surface.surface) != CAIRO_STATUS_SUCCESS)
        return writeSurface(nullptr, path, error);
    cairo_surface_flush(surface.surface);
    unsigned char* data = cairo_image_surface_get_data(surface.surface);
    int stride = cairo_image_surface_get_stride(surface.surface);
    for (int y = 0; y < bitmap.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
        const std::uint8_t* in = bitmap.pixels.data() + std::size_t(y) * std::size_t(bitmap.width) * 4;
        for (int x = 0; x < bitmap.width; ++x, in += 4) {
            std::uint32_t a = in[3];
            // The bitmap holds straight colour; cairo's ARGB32 needs it premultiplied, with the
            // same rounding as images use when they are drawn.
            auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            row[x] = (a << 24) | (pre(in[0]) << 16) | (pre(in[1]) << 8) | pre(in[2]);
        }
    }
    cairo_surface_mark_dirty(surface.surface);
    return writeSurface(surface.surface, path, error);
}

bool Painter::snapshot(const std::filesystem::path& path, Error* error) {
    // The painted surface is written as it is, with no trip through a bitmap. The surface is
    // kept for the next snapshot of a screen of the same size (snapshots are taken on the
    // main thread only), which spares the system a fresh picture's worth of memory each time.
    Size size = Screen::main().bounds().size;
    if (!keptSurface.surface || keptSurface.size != size) {
        releaseKeptSurface();
        if (auto made = makeSurface(size)) {
            // The surface is taken out of the wrapper so that destroying the wrapper does not free
            // it; keptSurface now owns it.
            keptSurface.surface = std::exchange(made->surface, nullptr);
            keptSurface.size = size;
            // Registered once, the first time a surface is kept.
            releaseKeptSurfaceAtExit();
        }
    }
    // A screen size that rounds to no pixels, or no memory for it, writes no file and reports a
    // malformed picture.
    if (!keptSurface.surface)
        return writeSurface(nullptr, path, error);
    // The list of the last snapshot lends its room to this one, so that the list of some
    // hundred ops is not grown, moved and freed again for each picture.
    static DisplayList keptList;
    DisplayList list = screenList(std::move(keptList)); // the list starts by covering the whole screen
    paintInto(keptSurface.surface, list);
    // The list goes back to the static so its room is reused by the next snapshot.
    keptList = std::move(list);
    return writeSurface(keptSurface.surface, path, error);
}

} // namespace platform
