/*
 * Plays a movie by keeping its time rather than by decoding it as it plays. Loading turns the
 * content URL into a descriptor (a file beneath the readable folder, or a web download written
 * into a private tmp file), and the demuxer module reads its MovieInfo from it. From then on, time
 * is a position plus a monotonic start, with a timer for the end. Pictures are decoded from the
 * kept descriptor only when drawn. Every change is announced through NotificationCenter posts. A
 * generation counter, bumped by discardContent(), is captured by each deferred step, so work begun
 * for earlier content is dropped when it comes back.
 */
#include "platform/media/MoviePlayerController.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/LaunchMarks.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/media/AudioSession.h"
#include "platform/media/Module.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/net/URLConnection.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

constexpr double kRemoteMovieTimeout = 60.0;
// Owner read and write only: the download is the player's own file.
constexpr unsigned kDownloadFileMode = 0600;

Error unsupportedAddress(const URL& url) {
    return Error{kURLErrorDomain, kURLErrorUnsupportedURL, "unsupported URL " + url.absoluteString(), {}};
}

// The scheme is compared case-insensitively, so "HTTPS" counts as web; load() refuses any scheme
// other than http or https as unsupported.
bool isWebScheme(const URL& url) {
    std::string scheme = url.scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return scheme == "http" || scheme == "https";
}

// A new empty file of the player's own in the device's tmp folder, made through the folder's
// handle under a name no other file takes, keeping the movie's extension so its kind stays
// visible; nullopt when it cannot be made.
struct DownloadFile {
    Folder folder;
    std::string name;
    UniqueFd fd;
};
// The extension is kept only when it is 1 to 8 alphanumeric characters: "mp4" gives
// movie-<unique>.mp4, while a 9-letter or "mp-4" extension is dropped, leaving no extension at
// all.
std::optional<DownloadFile> makeDownloadFile(const URL& url) {
    auto folder = DeviceHome::tmpFolder(true);
    if (!folder)
        return std::nullopt;
    std::string extension = url.pathExtension();
    bool plainExtension =
        !extension.empty() && extension.size() <= 8 &&
        std::all_of(extension.begin(), extension.end(), [](unsigned char c) { return std::isalnum(c); });
    std::string name =
        "movie-" + ProcessInfo::globallyUniqueString() + (plainExtension ? "." + extension : "");
    UniqueFd fd = folder->openForWriting(name, Folder::Write::CreateNew, nullptr, nullptr, kDownloadFileMode);
    // Any failure to open gives nullopt, which load() reports as no room for the download.
    if (!fd)
        return std::nullopt;
    return DownloadFile{*folder, std::move(name), std::move(fd)};
}

} // namespace

// Falls back to "unknown" for a value outside the six enumerators, such as one cast from an
// integer.
const char* toString(MoviePlaybackState state) {
    switch (state) {
    case MoviePlaybackState::Stopped:
        return "stopped";
    case MoviePlaybackState::Playing:
        return "playing";
    case MoviePlaybackState::Paused:
        return "paused";
    case MoviePlaybackState::Interrupted:
        return "interrupted";
    case MoviePlaybackState::SeekingForward:
        return "seeking forward";
    case MoviePlaybackState::SeekingBackward:
        return "seeking backward";
    }
    return "unknown";
}

// Writes a remote movie into its temporary file as it arrives and tells the player how the
// download ended. Held by its connection until the end; reaches the player weakly.
class MoviePlayerController::Download : public URLConnectionDelegate {
public:
    // Takes the raw descriptor as its own: it is closed at the download's end or in the
    // destructor, whichever comes first, and closeFile sets fd_ to -1 so it is closed only once.
    Download(std::weak_ptr<MoviePlayerController> player, std::uint64_t generation, int fd)
        : player_(std::move(player)), generation_(generation), fd_(fd) {}
    ~Download() override { closeFile(); }

    void connectionDidReceiveResponse(URLConnection& connection, const URLResponse& response) override {
        // Any status outside 200–299, such as 404, cancels the connection and ends with
        // kURLErrorBadServerResponse; a 2xx answer needs nothing here.
        if (response.statusCode() < 200 || response.statusCode() > 299) {
            connection.cancel();
            end(Error{kURLErrorDomain,
                      kURLErrorBadServerResponse,
                      "the server answered status " + std::to_string(response.statusCode()),
                      {}});
        }
    }
    void connectionDidReceiveData(URLConnection& connection, const Data& data) override {
        std::size_t written = 0;
        // Loops until the whole chunk is written, since write may store fewer bytes than asked;
        // EINTR retries, and any other failure cancels and ends. Once fd_ is -1, later chunks are
        // dropped.
        while (fd_ >= 0 && written < data.size()) {
            ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                connection.cancel();
                end(Error{kURLErrorDomain, kURLErrorUnknown, "the movie could not be stored", {}});
                return;
            }
            written += std::size_t(n);
        }
    }
    void connectionDidFinishLoading(URLConnection&) override { end(std::nullopt); }
    void connectionDidFailWithError(URLConnection&, const Error& error) override { end(error); }

private:
    void closeFile() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Acts once: any report after the first is ignored. The player hears of the end only if it
    // still exists and its generation is still the one this download was started for.
    void end(const std::optional<Error>& error) {
        if (ended_)
            return;
        ended_ = true;
        closeFile();
        auto player = player_.lock();
        if (player && player->generation_ == generation_)
            player->downloadFinished(error);
    }

    std::weak_ptr<MoviePlayerController> player_;
    std::uint64_t generation_;
    int fd_;
    bool ended_ = false;
};

std::shared_ptr<MoviePlayerController> MoviePlayerController::create(std::optional<URL> contentURL,
                                                                     ReadableFolder readable) {
    std::shared_ptr<MoviePlayerController> player(new MoviePlayerController());
    player->loop_ = &RunLoop::current();
    player->readable_ = std::move(readable);
    NotificationCenter::defaultCenter().observe<MoviePlayerController>(
        player, kAudioSessionInterruptionNotification,
        [](MoviePlayerController& self, const Notification& n) {
            auto state = n.userInfo.find(kAudioSessionInterruptionStateKey);
            if (state != n.userInfo.end())
                self.audioInterrupted(state->second.intOr(-1) == kAudioSessionBeginInterruption);
        });
    // Comes last because startLoading uses loop_ and load() uses readable_, both set just above.
    player->setContentURL(std::move(contentURL));
    return player;
}

MoviePlayerController::~MoviePlayerController() {
    NotificationCenter::defaultCenter().removeObserver(this);
    // discardContent cancels the download and removes its file, and it posts nothing, which
    // matters here as shared_from_this cannot be used in a destructor.
    discardContent();
    if (fullscreenTimer_)
        fullscreenTimer_->invalidate();
    if (view_)
        view_->removeFromSuperview();
}

std::shared_ptr<MoviePlayerView> MoviePlayerController::view() {
    // Made on first request and kept; it holds the player only weakly.
    if (!view_)
        view_ = std::make_shared<MoviePlayerView>(weak_from_this());
    return view_;
}

void MoviePlayerController::discardContent() {
    // Bumping the generation first makes every pending callback carrying the old value (loading
    // turn, module wait, download end, end timer) return without acting.
    ++generation_;
    cancelEnd();
    if (connection_)
        connection_->cancel();
    connection_.reset();
    // Only a download is removed; a local file the caller named is never touched.
    if (localFileIsDownload_ && downloadFolder_)
        downloadFolder_->remove(downloadName_);
    downloadFolder_.reset();
    downloadName_.clear();
    localFile_.clear();
    localFileIsDownload_ = false;
    info_.reset();
    movieFile_ = UniqueFd();
    pictures_.reset();
    loadError_.reset();
    loadState_ = MovieLoadState::Unknown;
    loadingStarted_ = false;
    prepared_ = false;
    playRequested_ = false;
    // Back to true, so a pause() made before the previous content loaded does not keep the new one
    // from autoplaying.
    autoplayAllowed_ = true;
    movieActive_ = false;
    state_ = MoviePlaybackState::Stopped;
    position_ = 0;
}

void MoviePlayerController::setContentURL(std::optional<URL> url) {
    // Setting a URL always discards the current content, even for the same URL again; nullopt just
    // clears.
    discardContent();
    contentURL_ = std::move(url);
    if (contentURL_)
        startLoading();
}

void MoviePlayerController::prepareToPlay() {
    startLoading();
}

void MoviePlayerController::startLoading() {
    // Acts once per content: loadingStarted_ turns a second call (prepareToPlay after
    // setContentURL, or play) into a no-op until discardContent clears it.
    if (loadingStarted_ || !contentURL_)
        return;
    loadingStarted_ = true;
    // Active from here, so a stop() during loading still posts a finish.
    movieActive_ = true;
    // The movie is read by the demuxer module: its load starts now, beside the file's opening
    // or download.
    demuxerModule().preload();
    // Loading always runs on a later turn, so callers can observe the player first.
    loop_->perform([weak = weak_from_this(), generation = generation_] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation)
            return;
        callGuarded("MoviePlayerController load", [&] { self->load(); });
    });
}

void MoviePlayerController::load() {
    // contentURL_ is set: startLoading checked it, and a new URL bumps the generation that guards
    // this call.
    const URL& url = *contentURL_;
    if (url.isFileURL()) {
        // Only a file inside the folder this player may read, opened once beneath it; the
        // movie is read from that descriptor.
        Error error;
        UniqueFd fd = readable_.openForReading(url, &error);
        if (!fd) {
            // A missing file and any other refusal (including a file outside the readable folder)
            // get different URL codes.
            if (ReadableFolder::isMissing(error))
                didFailToLoad(Error{kURLErrorDomain,
                                    kURLErrorFileDoesNotExist,
                                    "The file \"" + url.lastPathComponent() + "\" does not exist.",
                                    {}});
            else
                didFailToLoad(Error{kURLErrorDomain,
                                    kURLErrorNoPermissionsToReadFile,
                                    url.absoluteString() + " lies outside the folder this player may read",
                                    {}});
            return;
        }
        localFile_ = url.filePath();
        loadFrom(std::move(fd), url.lastPathComponent());
        return;
    }
    if (!isWebScheme(url)) {
        didFailToLoad(unsupportedAddress(url));
        return;
    }
    // An http(s) movie is downloaded whole into a tmp file first; nothing is read until the
    // download has ended.
    auto file = makeDownloadFile(url);
    if (!file) {
        didFailToLoad(Error{kURLErrorDomain, kURLErrorUnknown, "no room for the movie download", {}});
        return;
    }
    localFile_ = file->folder.folderPath() / file->name;
    localFileIsDownload_ = true;
    downloadFolder_ = file->folder;
    downloadName_ = file->name;
    // Ownership passes to Download; left in `file`, the UniqueFd would close the descriptor when
    // `file` goes out of scope at the end of load().
    const int fd = file->fd.release(); // the download writes it and closes it
    URLRequest request(url);
    request.setTimeoutInterval(kRemoteMovieTimeout);
    connection_ = URLConnection::create(std::move(request),
                                        std::make_shared<Download>(weak_from_this(), generation_, fd), false);
    // The connection accepts a body of at most maximumRemoteMovieLength_.
    connection_->setMaximumBodyLength(maximumRemoteMovieLength_);
    connection_->start();
}

void MoviePlayerController::downloadFinished(const std::optional<Error>& error) {
    // Reached only for the current generation, as Download::end checks it; the finished connection
    // is dropped before reading.
    connection_.reset();
    if (error)
        didFailToLoad(*error);
    else
        loadDownload();
}

void MoviePlayerController::loadDownload() {
    // The download is the player's own file, read beneath the tmp folder it was made in.
    Error error;
    // The download's own descriptor was write-only and is closed by now, so the file is opened
    // again for reading beneath its tmp folder.
    UniqueFd fd = downloadFolder_ ? downloadFolder_->openForReading(downloadName_, &error) : UniqueFd();
    if (!fd) {
        didFailToLoad(Error{kURLErrorDomain, kURLErrorUnknown, "the movie download cannot be read", {}});
        return;
    }
    loadFrom(std::move(fd), contentURL_ ? contentURL_->lastPathComponent() : downloadName_);
}

void MoviePlayerController::loadFrom(UniqueFd fd, const std::string& name) {
    // The movie is read by the demuxer module, which is never loaded on this thread: until it
    // is, the read waits for its load off the thread (work in flight, so the runner's settle
    // waits for it), and the loop goes on meanwhile. In start order (the manual
    // clock) the read always takes its place in line, so where it falls among the loop's work
    // does not depend on how soon the module was there.
    Module& module = demuxerModule();
    const bool onMain = loop_ == &RunLoop::main();
    const bool inLine = onMain && WorkInFlight::answersInStartOrder();
    // The module is already there and the read need not wait its turn, so it runs now, on this
    // call.
    if (module.isLoaded() && !inLine) {
        readMovie(std::move(fd), name);
        return;
    }
    auto work = std::make_shared<const WorkInFlight::Token>(
        WorkInFlight::begin(onMain ? WorkInFlight::Busy | WorkInFlight::InLine : WorkInFlight::Busy));
    auto read = [weak = weak_from_this(), generation = generation_,
                 fd = std::make_shared<UniqueFd>(std::move(fd)), name] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation)
            return;
        callGuarded("MoviePlayerController read", [&] { self->readMovie(std::move(*fd), name); });
    };
    // whenLoaded may call this at once or later on the loading thread, so it only hands the read
    // on: back in line on the main thread, or onto the player's own loop.
    module.whenLoaded([read = std::move(read), work, onMain, loop = loop_]() mutable {
        if (onMain)
            work->handBack(std::move(read));
        else
            loop->perform(std::move(read));
        // Ended after the hand-off, so the work never looks finished before the read is queued.
        work->end();
    });
}

void MoviePlayerController::readMovie(UniqueFd fd, const std::string& name) {
    Error error;
    auto info = MovieInfo::read(fd.get(), name, &error);
    if (!info) {
        didFailToLoad(error);
        return;
    }
    // The pictures are decoded from this very descriptor when they are first drawn.
    if (info->hasVideo)
        movieFile_ = std::move(fd);
    didLoad(*info);
}

void MoviePlayerController::didLoad(MovieInfo info) {
    // After each post the generation is checked again: an observer may have set new content, and
    // the remaining steps would then apply to content that is gone.
    auto self = shared_from_this(); // observers may let the player go
    std::uint64_t generation = generation_;
    info_ = info;
    loadState_ = MovieLoadState::Playable | MovieLoadState::PlaythroughOK;
    post(MPMoviePlayerLoadStateDidChangeNotification);
    if (generation != generation_)
        return;
    prepared_ = true;
    launchMark(kMarkMoviePrepared);
    post(MPMediaPlaybackIsPreparedToPlayDidChangeNotification);
    if (generation != generation_)
        return;
    post(MPMoviePlayerContentPreloadDidFinishNotification);
    if (generation != generation_)
        return;
    // Autoplays only from Stopped, when no pause() before loading forbade it, and when play() was
    // asked for or shouldAutoplay_ is set. Otherwise a stopped movie stops counting as active, so
    // a later stop() posts no finish.
    if (state_ == MoviePlaybackState::Stopped && autoplayAllowed_ && (playRequested_ || shouldAutoplay_))
        startPlayback();
    else if (state_ == MoviePlaybackState::Stopped)
        movieActive_ = false; // loaded and waiting: nothing to finish yet
}

void MoviePlayerController::didFailToLoad(Error error) {
    auto self = shared_from_this();
    std::uint64_t generation = generation_;
    logLine("MoviePlayerController: cannot play " +
            (contentURL_ ? contentURL_->absoluteString() : std::string()) + ": " + error.description());
    loadError_ = error;
    playRequested_ = false;
    movieActive_ = false;
    // The finish with PlaybackError comes first; the preload-finished notice with the same error
    // follows unless an observer of the finish changed the content.
    finish(MovieFinishReason::PlaybackError, error);
    if (generation != generation_)
        return;
    Dictionary userInfo;
    userInfo[kMoviePlayerErrorUserInfoKey] = movieErrorValue(error);
    post(MPMoviePlayerContentPreloadDidFinishNotification, std::move(userInfo));
}

void MoviePlayerController::play() {
    // No-op without content or after a load error; before the movie is prepared, play() only
    // records the request, and didLoad starts playback.
    if (!contentURL_ || loadError_)
        return;
    autoplayAllowed_ = true;
    if (!prepared_) {
        playRequested_ = true;
        startLoading();
        return;
    }
    if (state_ != MoviePlaybackState::Playing)
        startPlayback();
}

void MoviePlayerController::startPlayback() {
    playRequested_ = false;
    double length = duration();
    // initialPlaybackTime_ applies only to a start from Stopped at 0. For example, 30 on a 20 s
    // movie gives 20, which, being at the end, then wraps to 0.
    if (state_ == MoviePlaybackState::Stopped && initialPlaybackTime_ >= 0 && position_ == 0)
        position_ = std::min(initialPlaybackTime_, length);
    if (position_ >= length)
        position_ = 0;
    movieActive_ = true;
    playingSince_ = Clock::current().monotonic();
    scheduleEnd();
    setState(MoviePlaybackState::Playing);
}

void MoviePlayerController::pause() {
    if (state_ != MoviePlaybackState::Playing) {
        // Paused before the movie is loaded: it stays still once loaded.
        if (!prepared_) {
            playRequested_ = false;
            autoplayAllowed_ = false;
        }
        return;
    }
    // The position is frozen at the computed time, so currentPlaybackTime reads it back while
    // paused.
    position_ = currentPlaybackTime();
    cancelEnd();
    setState(MoviePlaybackState::Paused);
}

void MoviePlayerController::stop() {
    playRequested_ = false;
    // Cleared even when inactive, so a stop() before loading ends keeps didLoad from starting
    // playback.
    autoplayAllowed_ = false;
    if (!movieActive_)
        return;
    auto self = shared_from_this();
    movieActive_ = false;
    cancelEnd();
    position_ = 0;
    std::uint64_t generation = generation_;
    setState(MoviePlaybackState::Stopped);
    // The finish is posted only if observers of the state change did not switch content.
    if (generation == generation_)
        finish(MovieFinishReason::UserExited, std::nullopt);
}

double MoviePlayerController::currentPlaybackTime() const {
    if (state_ != MoviePlaybackState::Playing)
        return position_;
    // Position plus monotonic seconds since the start, clamped to [0, duration]: started at 5 s,
    // it reads 8 three seconds later, and never reads past the end even if the end timer is late.
    double elapsed = Clock::current().monotonic() - playingSince_;
    return std::clamp(position_ + elapsed, 0.0, duration());
}

std::shared_ptr<const Image> MoviePlayerController::currentPicture() {
    if (!info_ || !info_->hasVideo)
        return nullptr;
    if (!pictures_ && movieFile_)
        pictures_ = MoviePictures::open(std::move(movieFile_), MovieInfo::kContainerFormats);
    return pictures_ ? pictures_->pictureAt(currentPlaybackTime()) : nullptr;
}

void MoviePlayerController::setCurrentPlaybackTime(double seconds) {
    // seconds == seconds is false only for NaN, so a NaN seek is ignored; -4 is clamped to 0 and
    // 90 on a 60 s movie to 60.
    if (!prepared_ || !(seconds == seconds))
        return;
    position_ = std::clamp(seconds, 0.0, duration());
    if (state_ == MoviePlaybackState::Playing) {
        // While playing, the clock and the end timer restart from the new position.
        playingSince_ = Clock::current().monotonic();
        scheduleEnd();
    }
}

void MoviePlayerController::setState(MoviePlaybackState state) {
    // Posts only on a real change, so repeated calls with the same state stay silent.
    if (state_ == state)
        return;
    state_ = state;
    post(MPMoviePlayerPlaybackStateDidChangeNotification);
}

void MoviePlayerController::scheduleEnd() {
    cancelEnd();
    // The timer fires after the time left: 12 s at position 48 of a 60 s movie, and with no delay
    // at or past the end.
    double remaining = std::max(0.0, duration() - position_);
    endTimer_ = Timer::create(remaining, false, [weak = weak_from_this(), generation = generation_](Timer&) {
        auto self = weak.lock();
        if (self && self->generation_ == generation)
            callGuarded("MoviePlayerController end", [&] { self->reachedEnd(); });
    });
    loop_->add(endTimer_);
}

void MoviePlayerController::cancelEnd() {
    if (endTimer_)
        endTimer_->invalidate();
    endTimer_.reset();
}

void MoviePlayerController::reachedEnd() {
    auto self = shared_from_this();
    // The fired timer is dropped, and the position is set to exactly the length.
    endTimer_.reset();
    position_ = duration();
    movieActive_ = false;
    std::uint64_t generation = generation_;
    setState(MoviePlaybackState::Stopped);
    if (generation == generation_)
        finish(MovieFinishReason::PlaybackEnded, std::nullopt);
}

void MoviePlayerController::finish(MovieFinishReason reason, const std::optional<Error>& error) {
    Dictionary userInfo;
    userInfo[MPMoviePlayerPlaybackDidFinishReasonUserInfoKey] = Value(static_cast<long long>(reason));
    if (error)
        userInfo[kMoviePlayerErrorUserInfoKey] = movieErrorValue(*error);
    post(MPMoviePlayerPlaybackDidFinishNotification, std::move(userInfo));
}

void MoviePlayerController::setFullscreen(bool fullscreen, bool animated) {
    // Entering needs a key window; without one nothing changes and nothing is posted.
    if (fullscreen == fullscreen_)
        return;
    auto self = shared_from_this();
    std::shared_ptr<Window> window;
    if (fullscreen) {
        window = Application::shared().keyWindow();
        if (!window)
            return;
    }
    // A pending did-notification from an earlier animated change is cancelled first.
    if (fullscreenTimer_)
        fullscreenTimer_->invalidate();
    fullscreenTimer_.reset();
    double duration = animated ? kFullscreenAnimationDuration : 0.0;
    Dictionary userInfo;
    userInfo[MPMoviePlayerFullscreenAnimationDurationUserInfoKey] = duration;
    fullscreen_ = fullscreen;
    post(fullscreen ? MPMoviePlayerWillEnterFullscreenNotification
                    : MPMoviePlayerWillExitFullscreenNotification,
         userInfo);
    auto playerView = view();
    if (fullscreen) {
        // The embedded superview and frame are remembered so leaving full screen can restore them;
        // if that superview has gone by then, the view is only removed.
        embeddedSuperview_ = playerView->superview();
        embeddedFrame_ = playerView->frame();
        window->addSubview(playerView);
        playerView->setFrame(window->bounds());
    } else {
        auto superview = embeddedSuperview_.lock();
        playerView->removeFromSuperview();
        if (superview) {
            superview->addSubview(playerView);
            playerView->setFrame(embeddedFrame_);
        }
        embeddedSuperview_.reset();
    }
    const char* done =
        fullscreen ? MPMoviePlayerDidEnterFullscreenNotification : MPMoviePlayerDidExitFullscreenNotification;
    if (!animated) {
        post(done, userInfo);
        return;
    }
    // The did-notification follows after the animation's length; the timer holds the player only
    // weakly.
    fullscreenTimer_ = Timer::create(duration, false, [weak = weak_from_this(), done, userInfo](Timer&) {
        if (auto player = weak.lock()) {
            player->fullscreenTimer_.reset();
            callGuarded("MoviePlayerController full screen", [&] { player->post(done, userInfo); });
        }
    });
    loop_->add(fullscreenTimer_);
}

void MoviePlayerController::audioInterrupted(bool begins) {
    // Only a playing movie is interrupted, freezing its position; when the interruption ends it
    // becomes Paused, not Playing, so play() must be called again.
    if (begins && state_ == MoviePlaybackState::Playing) {
        position_ = currentPlaybackTime();
        cancelEnd();
        setState(MoviePlaybackState::Interrupted);
    } else if (!begins && state_ == MoviePlaybackState::Interrupted) {
        setState(MoviePlaybackState::Paused);
    }
}

void MoviePlayerController::post(const char* name, Dictionary userInfo) {
    // Each notification names the player as its object, which needs a shared_ptr to it, so post
    // must never run from the destructor.
    NotificationCenter::defaultCenter().post(name, shared_from_this(), std::move(userInfo));
}

} // namespace platform
