#pragma once
// The one folder a reader of local files may read from: the web view and its pages, the movie
// and audio players, the audio file reader and the media demuxer each hold one, given by the
// code that made them. A default ReadableFolder grants nothing, so a reader nobody named a
// folder for reads no local file at all, whatever route (a page, a reply field, a redirect, a
// delegate's answer) brought the file: URL to it.
//
// It is a folder handle (Folder.h), not a path to check: the folder is opened once, when the
// grant is made (or, when it does not exist yet, at the first read, and then kept), and every
// file is opened beneath that descriptor by the kernel. A name that leaves the folder ("..",
// a link inside leading out, a link at a folder on the way) is refused at the moment of the
// open, and the reader reads from the descriptor it was answered, never from a path opened
// again. A file: URL or an absolute path names the file below the folder when, read as text,
// it starts with the folder's path; ".." in it is left for the kernel to judge. A granted
// folder that is reached through a link (the folder, or one above it, is a link: below the
// device home, or above it from the root, wherever the grant lies) grants nothing: the app
// never reads a folder through a link someone else put there. A folder renamed away after the grant is still the one read;
// a link put at its old name is never followed.
//
// A plain value: copies share the one open folder and are safe to use from any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/Value.h"

namespace platform {

class URL;

class ReadableFolder {
public:
    // Grants nothing.
    ReadableFolder() = default;
    // Grants `folder` (absolute) and what lies below it, opening it now when it exists; an
    // empty or relative path grants nothing.
    explicit ReadableFolder(std::filesystem::path folder);

    // The granted folder's path as given (nullopt: nothing is granted); for messages and
    // decisions, never for opening.
    const std::optional<std::filesystem::path>& folder() const;
    bool grantsNothing() const { return !state_; }

    // A read-only descriptor of the regular file `path` names below the folder (absolute, or
    // relative to the folder), opened beneath it. Fails with EXDEV for a name outside the
    // folder, with the kernel's error for an escape it refuses (EXDEV, ELOOP), with EACCES
    // when nothing is granted, and as a missing file (isMissing) for one that is not there.
    UniqueFd openForReading(const std::filesystem::path& path, Error* error = nullptr) const;
    // The same for the file a file: URL names; any other URL fails with EACCES.
    UniqueFd openForReading(const URL& url, Error* error = nullptr) const;
    // The whole file, read from the descriptor; fails with EFBIG past `maxBytes`.
    std::optional<Data> read(const URL& url, std::uint64_t maxBytes, Error* error = nullptr) const;
    std::optional<Data> read(const std::filesystem::path& path, std::uint64_t maxBytes,
                             Error* error = nullptr) const;

    // For a decision taken before a read (a navigation): whether the file: URL names a file
    // below the folder that opens, or a missing one; false for any name the kernel refuses.
    // The read that follows opens the file beneath the folder again and is judged anew.
    bool allows(const URL& url) const;

    // The handle of `folder` as far as this grant reaches: `folder` opened beneath this one
    // when it lies below it (following no link), this grant when `folder` contains it, and
    // nothing otherwise. Used for a page that may read only its own folder.
    ReadableFolder within(const std::filesystem::path& folder) const;

    // Whether a failed open found no file there (missing, not a regular file), as opposed to
    // one refused (outside the folder, nothing granted, no permission).
    static bool isMissing(const Error& error);

private:
    struct State;
    explicit ReadableFolder(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // The open folder, opened now when it was not yet (nullopt, with an Error, when it cannot be).
    std::optional<Folder> opened(Error* error) const;

    std::shared_ptr<State> state_;
};

} // namespace platform
