// Takes a handle of a file by its path, which a later open_by_handle_at opens past any folder.
#include <fcntl.h>

int plantedNameToHandle(const char* path, file_handle* handle, int* mount) {
    return name_to_handle_at(AT_FDCWD, path, handle, mount, 0);
}
