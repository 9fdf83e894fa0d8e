// Maps a file into memory by its path.
#include <cstddef>
#include <cstdint>
extern "C" {
#include <libavutil/file.h>
}

int plantedFileMap(const char* path, std::uint8_t** bytes, std::size_t* size) {
    return av_file_map(path, bytes, size, 0, nullptr);
}
