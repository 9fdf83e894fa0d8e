// A PNG picture of the phone's home screen (the drive's document list under its navigation
// bar, with the banner strip) per snapshot, side by side with writing the same bitmap with
// cairo's PNG writer alone, the floor under any snapshot: ours composes the view tree, paints
// it and writes the painted surface through a temporary name. The two run in pairs of samples,
// a few pictures a side each, and the median of the pairs' ratios is checked against 1.5.
#include <benchmark/benchmark.h>

#include "support/PairedSamples.h"

#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/FerrowickMain.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Device.h"
#include "platform/ui/Painter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDocuments = 40;
// Pictures in one sample of either side (some tens of milliseconds of work), and pairs of
// samples.
constexpr int kPicturesPerSample = 8;
constexpr int kPairs = 41;
constexpr double kGoal = 1.5;

struct HomeScreen {
    fs::path home;
    HomeScreen() {
        std::string pattern = (fs::temp_directory_path() / "fw-bench-snapshot-XXXXXX").string();
        home = mkdtemp(pattern.data());
        fs::create_directories(home / "Documents");
        for (int i = 0; i < kDocuments; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "Report %02d.pdf", i);
            int fd = open((home / "Documents" / name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd >= 0) {
                if (ftruncate(fd, off_t(i) * 40960) != 0)
                    std::perror("ftruncate");
                close(fd);
            }
        }
        platform::DeviceHome::setCurrent(home);
        platform::Device::setProfile(platform::DeviceProfile::Phone);
        app::launchFerrowick();
    }
    ~HomeScreen() {
        std::error_code ec;
        fs::remove_all(home, ec);
    }
};

HomeScreen& screen() {
    static HomeScreen s;
    return s;
}

// Cairo's PNG writer alone, writing the bitmap of the same screen: set up once.
class FloorSurface {
public:
    FloorSurface() {
        platform::Bitmap bitmap = platform::Painter::renderScreen();
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.width, bitmap.height);
        cairo_surface_flush(surface_);
        unsigned char* data = cairo_image_surface_get_data(surface_);
        int stride = cairo_image_surface_get_stride(surface_);
        for (int y = 0; y < bitmap.height; ++y)
            for (int x = 0; x < bitmap.width; ++x) {
                auto p = bitmap.pixel(x, y);
                reinterpret_cast<std::uint32_t*>(data + y * stride)[x] =
                    (std::uint32_t(p.a) << 24) | (std::uint32_t(p.r) << 16) | (std::uint32_t(p.g) << 8) | p.b;
            }
        cairo_surface_mark_dirty(surface_);
    }
    ~FloorSurface() { cairo_surface_destroy(surface_); }
    FloorSurface(const FloorSurface&) = delete;
    FloorSurface& operator=(const FloorSurface&) = delete;
    cairo_surface_t* get() const { return surface_; }

private:
    cairo_surface_t* surface_ = nullptr;
};

fwbench::PairedSamples pairs;

void BM_SnapshotOverPNGWriter(benchmark::State& state) {
    const fs::path ours = screen().home / "ours.png";
    const fs::path floor = screen().home / "floor.png";
    FloorSurface surface;
    pairs.run(
        state,
        [&] {
            return fwbench::timed([&] {
                for (int i = 0; i < kPicturesPerSample; ++i)
                    if (!platform::Painter::snapshot(ours))
                        return false;
                return true;
            });
        },
        [&] {
            return fwbench::timed([&] {
                for (int i = 0; i < kPicturesPerSample; ++i)
                    if (cairo_surface_write_to_png(surface.get(), floor.c_str()) != CAIRO_STATUS_SUCCESS)
                        return false;
                return true;
            });
        });
}
BENCHMARK(BM_SnapshotOverPNGWriter)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(fwbench::briefOr(kPairs, 1));

} // namespace

int main(int argc, char** argv) {
    fwbench::BenchmarkCommandLine line(argc, argv);
    benchmark::Initialize(&line.argc(), line.argv());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return pairs.report("snapshot of the home screen", "PNG writer alone (floor)", kGoal);
}
