#include "engine/f4vflattener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <utility>

#include "engine/F4VRecordingError.h"
#include "engine/StreamParseError.h"
#include "engine/mp4fileio.h"
#include "engine/splittingmanager.h"
#include "engine/timescale.h"
#include "engine/xmlwrite.h"
#include "files/ORXSyncFileIo.h"
#include "files/WriteStream.h"

namespace orx {
namespace mp4 {

namespace {

char const* const kInputNotAFile =
    "The input is no regular file (a pipe, a socket or a device): it is read twice, and its size must be known";

// Each pass opens the input again: one that cannot be opened then says so,
// and why, as the first open does (not that the input has no fragments).
void requireOpen(AutoMp4Open const& reader) {
    if (!reader.isOpen()) {
        throw orx::streams::StreamParseError(orx::streams::PARSE_CANNOT_OPEN_FILE, reader.openError());
    }
}

// The walk is bounded by the size: one that cannot be looked up is no size
// of 0, and says why, as an input that cannot be opened does (never that the
// input lacks a box).
void requireSize(Mp4FileIO& input) {
    if (input.lookUpSize() != 0) {
        throw orx::streams::StreamParseError(orx::streams::PARSE_CANNOT_OPEN_FILE, errno);
    }
}

}  // namespace

F4VFlattener::F4VFlattener() = default;

F4VFlattener::~F4VFlattener() {
    closePlaylistFile();
    // Outputs of a conversion that never finished are not left behind.
    discardOutputs(false);
}

void F4VFlattener::closePlaylistFile() {
    m_playlistStream.reset();
}

void F4VFlattener::convertFile(F4VFlattenJob const& job) {
    m_job = job;
    try {
        runConversion();
    } catch (std::bad_alloc const&) {
        abandonRun();
        // Memory ran out: said with the system's reason, not as a failure
        // nobody can name.
        throw F4VRecordingError(Quenda_New::RECORDING_UNKNOWN_ERROR, ENOMEM);
    } catch (...) {
        abandonRun();
        throw;
    }
    m_outputNamesLocks.clear();
}

void F4VFlattener::abandonRun() {
    // A failed run leaves nothing under the names the user gave: not
    // even the chunks that were complete, which without the rest and
    // without their playlist would pass for the whole recording; nor the
    // directories made for them.
    closePlaylistFile();
    discardOutputs(true);
    removeMadeDirectories();
    m_outputNamesLocks.clear();
}

void F4VFlattener::runConversion() {
    initSourceFile(m_job.m_inputFileName.c_str());
    refuseUnusableOutputs();
    initDestinationFile(m_job.m_outputFileName.c_str());
    if (m_job.m_split) {
        initSMILFile();
    }
    {
        AutoMp4Open reader(m_mp4FileIo.get());
        requireOpen(reader);
        requireSize(*m_mp4FileIo);
        logVerbose("\nParsing Begins...\n");
        performFirstPass();
    }
    if (!hasFragments()) {
        orx::streams::fail(orx::streams::PARSE_NO_FRAGMENTS);
    }
    performFirstPassFollowUp();
    {
        AutoMp4Open reader(m_mp4FileIo.get());
        requireOpen(reader);
        resetAllTracksInfo();
        logVerbose("\nConversion Begins...\n");
        performSecondPass();
        copyQueuedSamples();
    }
    announceUnfilledSamples();
    finishCurrentFile();
    closeCurrentFile();
    if (m_job.m_split) {
        // Made before the lock: the run locks every directory it puts a
        // file in, the playlist's too.
        m_playlistStream = openSMILFile(m_job);
    }
    lockOutputNames();
    if (!m_job.m_split) {
        commitOutputs();
        return;
    }
    notePlaylistChunk(*m_curFile);
    // The playlist names the chunks by the names they are about to get, and
    // is complete before the first of them moves there.
    chooseOutputNames();
    addChunksToSmil();
    termSMILFile();
    writeSmilFile();
    commitOutputs();
    m_job.m_smilFileName = m_pendingFiles.back().finalName;
}

void F4VFlattener::closeCurrentFile() {
    Quenda::IVWriteStream* stream = m_curFile->m_writeStream.get();
    stream->close();
    throwIfStreamFailed(*stream);
}

void F4VFlattener::writeSmilFile() {
    NBString document = m_xmlWriter->CloseWriter();
    // UTF-8 keeps every character of a file name; the locale's conversion
    // could not represent them in the tool's default locale.
    NBMBString bytes = document.toMultiByte();
    if (bytes.isEmpty() && !document.isEmpty()) {
        failRecording(Quenda_New::RECORDING_CANNOT_CREATE_FILE);
    }
    std::shared_ptr<CWriteStream> const stream = std::move(m_playlistStream);
    stream->Write(static_cast<uint32_t>(bytes.size()), reinterpret_cast<uint8_t const*>(bytes.c_str()));
    stream->close();
    throwIfStreamFailed(*stream);
}

namespace {

// The input's file I/O that tells each read's count.
class CountedInputIo : public SimpleOrxSyncFileIo {
public:
    explicit CountedInputIo(std::function<void(uint64_t)> onRead)
        : SimpleOrxSyncFileIo(orx::util::VerboseLevel_(0)), m_onRead(std::move(onRead)) {}
    int read(int fd, long offset, void* buffer, unsigned int length) override {
        int const got = SimpleOrxSyncFileIo::read(fd, offset, buffer, length);
        if (got > 0) m_onRead(uint64_t(got));
        return got;
    }

private:
    std::function<void(uint64_t)> m_onRead;
};

}  // namespace

void F4VFlattener::initSourceFile(wchar_t const* inputPath) {
    m_srcFileIo.reset(m_job.m_onInputRead ? new CountedInputIo(m_job.m_onInputRead)
                                          : new SimpleOrxSyncFileIo(orx::util::VerboseLevel_(0)));
    m_mp4FileIo.reset(new Mp4FileIO(NBString(inputPath), m_srcFileIo.get(), 0, m_job));
    AutoMp4Open reader(m_mp4FileIo.get());
    requireOpen(reader);
    struct stat64 st;
    if (m_srcFileIo->fstat(m_mp4FileIo->GetFileDesc(), &st, IOrxFileIo::MODE_ANY) != 0) {
        throw orx::streams::StreamParseError(orx::streams::PARSE_CANNOT_OPEN_FILE, errno);
    }
    // A directory, a FIFO or a device opens (the reader never waits for a
    // writer) but is no file of known size: it is not an input that can be
    // opened.
    if (S_ISDIR(st.st_mode)) {
        throw orx::streams::StreamParseError(orx::streams::PARSE_CANNOT_OPEN_FILE, EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        throw orx::streams::StreamParseError(orx::streams::PARSE_CANNOT_OPEN_FILE,
                                             StatusCause::because(kInputNotAFile));
    }
    m_inputDevice = static_cast<uint64_t>(st.st_dev);
    m_inputInode = static_cast<uint64_t>(st.st_ino);
    m_inputIdentityKnown = true;
}

void F4VFlattener::initDestinationFile(wchar_t const* outputPath) {
    auto output = std::make_shared<OutputF4VFile>(NBString(outputPath));
    output->m_model = std::make_shared<F4VFile>();
    m_curFile = output;
    m_outputFiles.clear();
    m_outputFiles.push_back(output);
}

void F4VFlattener::performFirstPass() {
    if (!m_curFile || !m_curFile->m_model) {
        orx::streams::fail(orx::streams::PARSE_UNKNOWN_ERROR);
    }
    m_pass = 1;
    m_timelines.clear();
    m_lateDecodeTimes.clear();
    m_cutTracks.clear();
    m_moofStart = -1;
    m_moofEnd = -1;
    m_moofExtents.clear();
    m_cutTailStart = -1;
    m_firstCutSample.reset();
    m_runExtents.clear();
    m_walk.startRecording();
    parse(0);
    if (!hasFragments()) {
        return;
    }
    settleUnstatedDurations();
    checkRunsOutsideFragmentBoxes();
    checkRunsWithinTheirMediaData();
    announceSilentlyLeftOutTracks();
    announceUnreferencedMediaData();
    for (auto const& track : m_curFile->m_model->m_movieBox->m_tracks) {
        // Fragmented files usually carry 0 (or all ones, "unknown") here:
        // nothing to compare with then; nor when the movie box lists the
        // first fragment and declares the length of those samples only.
        uint64_t declared = track->m_mdia.m_mdhd.getDuration().m_duration;
        auto listed = m_movieBoxSamples.find(track->m_tkhd.getTrackID());
        bool const onlyListed = listed != m_movieBoxSamples.end() && listed->second.totalDuration() == declared;
        bool const unknown = declared == 0 || declared == 0xFFFFFFFFull || declared == ~0ull || onlyListed;
        uint32_t const trackId = track->m_tkhd.getTrackID();
        // Only a track that ends before its declared length lacks media; one
        // that goes on past it is whole. A track the reading already found
        // cut short was announced then, and one left out was announced as
        // such.
        if (unknown || !carries(*track) || declared <= timelineOf(trackId).wholeLength() ||
            m_cutTracks.count(trackId) != 0) {
            continue;
        }
        m_curTrack = track;
        logWarning(orx::streams::StreamParseError(orx::streams::PARSE_WARN_FILE_TRUNCATED));
        m_curTrack.reset();
    }
    declareWrittenLengthSizes();
    // A track the output can carry but without a sample (a recording cut
    // inside its first fragment) is hidden in every output: with none that
    // holds one there is nothing to flatten, as with no usable track at all.
    MovieBox const& movie = *m_curFile->m_model->m_movieBox;
    if (std::none_of(movie.m_tracks.begin(), movie.m_tracks.end(),
                     [this](std::shared_ptr<TrackBox> const& track) { return carries(*track); })) {
        throw orx::streams::NoTracksError();
    }
}

void F4VFlattener::performFirstPassFollowUp() {
    unsigned __int128 const start = movieStart();
    resolveInputEdits();
    addStartOffsetEdits(start);
    fitEditsToBreaks();
    refuseTimesOutOfReach();
    // Header versions fix the sizes of the movie box, so they are chosen
    // before any output (and any chunk clone) exists.
    chooseHeaderVersions();
    mapTimelinesThroughEdits();
    m_splittingManager.reset(new SplittingManager());
    for (auto const& history : m_descHistory) {
        m_splittingManager->setDescriptionHistory(static_cast<int32_t>(history.first), history.second);
    }
    m_splittingManager->init(&m_outputFiles, m_job.m_split, &m_timelines);
    refuseUnusableChunkNames();
    m_curFile = m_splittingManager->getFile(1);
    if (m_curFile->m_begun) {
        return;
    }
    prepareForWriting(m_curFile);
    doInitialWriting(m_curFile);
}

void F4VFlattener::performSecondPass() {
    if (!m_curFile || !m_curFile->m_model) {
        orx::streams::fail(orx::streams::PARSE_UNKNOWN_ERROR);
    }
    m_pass = 2;
    m_walk.startReplaying();
    m_cursors.clear();
    // Pass 2 meets the same end of the input and leaves out the same samples.
    m_cutTracks.clear();
    m_moofStart = -1;
    m_moofEnd = -1;
    parse(0);
}

void F4VFlattener::resetAllTracksInfo() {
    for (auto const& track : m_curFile->m_model->m_movieBox->m_tracks) {
        track->resetCounters();
    }
}

void F4VFlattener::resetTrackInfo(uint32_t trackId) {
    std::shared_ptr<TrackBox> track = m_curFile->m_model->getTrack(trackId);
    track->resetCounters();
}

void F4VFlattener::updateMovie() {
    Quenda::IVWriteStream* stream = m_curFile->m_writeStream.get();
    AutoWriteStreamOpen guard(stream);
    // Samples are appended without touching the media-data header; it is
    // brought up to date once, here, when the file is finished.
    if (!guard.isOpen() || (m_curFile->m_begun && !m_curFile->m_model->UpdateMediaDataBox()) ||
        !m_curFile->m_model->UpdateMovieBox()) {
        failWriting(stream);
    }
    stream->Flush(true);
    throwIfStreamFailed(*stream);
}

void F4VFlattener::removeEmptyTracks() {
    Quenda::IVWriteStream* stream = m_curFile->m_writeStream.get();
    for (auto const& track : m_curFile->m_model->m_movieBox->m_tracks) {
        if (track->m_mdia.m_minf.m_stbl.m_stts.getNumSamples() != 0) {
            continue;
        }
        AutoWriteStreamOpen guard(stream);
        // Covered with the size it was written with: its size now may differ
        // (its reserves were sized anew), and a larger cover would overwrite
        // the boxes after it.
        if (!guard.isOpen() || track->OverwriteWithSkip(stream) == 0) {
            failWriting(stream);
        }
        stream->Flush(true);
        throwIfStreamFailed(*stream);
    }
}

void F4VFlattener::finishCurrentFile() {
    updateDuration();
    updateMovie();
    removeEmptyTracks();
}

void F4VFlattener::doGarbageCollection() {
    size_t index = 1;
    while (index < m_outputFiles.size()) {
        auto const& output = m_outputFiles[index];
        if (output != m_curFile && m_splittingManager->holdsAllItsSamples(*output)) {
            m_outputFiles.erase(m_outputFiles.begin() + static_cast<long>(index));
        } else {
            ++index;
        }
    }
}

void F4VFlattener::dropIfDone(std::shared_ptr<OutputF4VFile> const& output) {
    if (output == m_curFile || output == m_outputFiles.front() || !m_splittingManager->holdsAllItsSamples(*output)) {
        return;
    }
    auto const found = std::find(m_outputFiles.begin() + 1, m_outputFiles.end(), output);
    if (found != m_outputFiles.end()) {
        m_outputFiles.erase(found);
    }
}

void F4VFlattener::logVerbose(char const* text) {
    if (m_job.m_verbose && m_job.m_logger) {
        m_job.m_logger->logMessage(text);
    }
}

bool F4VFlattener::logWarning(orx::streams::StreamParseError const& error, std::string const& trackDetail) {
    NBString const& reason = error.getReason();
    if (reason.isEmpty()) {
        return false;
    }
    // Pass 2 walks the same boxes again: what it finds was said in pass 1.
    if (m_pass == 2) {
        return true;
    }
    printWarning(error, m_curTrack ? std::optional<uint32_t>(m_curTrack->m_tkhd.getTrackID()) : std::nullopt,
                 trackDetail);
    return true;
}

void F4VFlattener::printWarning(orx::streams::StreamParseError const& error, std::optional<uint32_t> trackId,
                                std::string const& trackDetail) {
    std::string text = "Warning:\t";
    text += error.getReason().toMultiByte().c_str();
    auto const status = static_cast<orx::streams::ParseStatus>(error.getErrNum());
    if (!orx::streams::leavesContentOut(status)) {
        text += "\n";
        logVerbose(text.c_str());
        return;
    }
    // What the output lacks is announced even without verbose output, and
    // says which track it concerns whenever the reading knows it.
    if (trackId) {
        text += " (track ID " + std::to_string(*trackId) + trackDetail + ")";
        if (orx::streams::leavesTrackOut(status)) m_tracksToldLeftOut.insert(*trackId);
    }
    text += "\n";
    // One line says it: each item of metadata left out, say, would repeat it.
    if (m_job.m_logger && m_warningsPrinted.insert(text).second) {
        m_job.m_logger->logMessage(text.c_str());
    }
}

void F4VFlattener::logWarning(orx::streams::ParseStatus status, NBString const& argument) {
    logWarning(orx::streams::StreamParseError(status, argument));
}

}  // namespace mp4
}  // namespace orx
