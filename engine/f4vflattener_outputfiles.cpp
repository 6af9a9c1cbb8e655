#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/NBSystemPath.h"
#include "core/NBTime.h"
#include "engine/F4VRecordingError.h"
#include "engine/OpenFilesNeeded.h"
#include "engine/OutputRefusals.h"
#include "engine/f4vflattener.h"
#include "engine/mp4fileio.h"
#include "engine/splittingmanager.h"
#include "files/NBFileUtil.h"
#include "files/FileIdentity.h"
#include "files/ORXSyncFileIo.h"
#include "files/TempFile.h"
#include "files/TemporaryRegistry.h"
#include "files/WriteStream.h"

namespace orx {
namespace mp4 {

namespace {

// Enough tries for any directory a person fills by hand; a name that is
// still taken after that points to something else going wrong.
const int kMaxNameTries = 100000;

// The name with "." and number inserted before its extension, or appended.
NBString numberedName(NBString const& source, uint64_t number) {
    return insertBeforeExtension(source, L"." + NBString::toString(static_cast<unsigned long>(number)));
}

void checkedWrite(bool written, Quenda::IVWriteStream* stream) {
    if (!written || stream == nullptr) {
        failWriting(stream);
    }
    throwIfStreamFailed(*stream);
    stream->Flush(true);
    throwIfStreamFailed(*stream);
}

// The part of a name before its last part, with its last '/', or "".
std::string directoryPart(NBString const& name) {
    std::string const bytes = NBSystemPath(name).bytes();
    size_t const slash = bytes.rfind('/');
    return slash == std::string::npos ? std::string() : bytes.substr(0, slash + 1);
}

}  // namespace

NBString F4VFlattener::renameFile(NBString const& source) {
    if (m_job.m_force) {
        return source;
    }
    // Read once, at the run's first taken name: every output the run
    // renumbers carries it, whatever the clock says by then.
    if (!m_renameNumber) {
        m_renameNumber = static_cast<uint64_t>(NBTime::GetTime64());
    }
    return numberedName(source, *m_renameNumber);
}

bool F4VFlattener::isInputFile(struct stat64 const& st) const {
    return m_inputIdentityKnown && static_cast<uint64_t>(st.st_dev) == m_inputDevice &&
           static_cast<uint64_t>(st.st_ino) == m_inputInode;
}

void F4VFlattener::refuseToReplaceInput(NBString const& path) {
    struct stat64 st;
    if (m_job.m_force && orx::util::NBFileUtil::stat64(path, &st) == 0 && isInputFile(st)) {
        throw F4VRecordingError::because(Quenda_New::RECORDING_CANNOT_CREATE_FILE, kOutputIsInput);
    }
}

void F4VFlattener::refuseToReplaceInput(PendingFile const& file) {
    if (!file.temp) {
        refuseToReplaceInput(file.finalName);
        return;
    }
    // With --force the name it takes is its target's, in the directory it
    // holds: the name the run was given may lead elsewhere by now.
    struct stat st;
    struct stat64 input {};
    if (m_job.m_force && file.temp->statBeside(file.temp->targetPath(), &st) == 0) {
        input.st_dev = st.st_dev;
        input.st_ino = st.st_ino;
        if (isInputFile(input)) {
            throw F4VRecordingError::because(Quenda_New::RECORDING_CANNOT_CREATE_FILE, kOutputIsInput);
        }
    }
}

std::shared_ptr<orx::util::HeldDirectory const> F4VFlattener::outputDirectory(NBString const& name,
                                                                              bool makeMissing) {
    std::string const directory = directoryPart(name);
    auto const held = m_outputDirectories.find(directory);
    if (held != m_outputDirectories.end()) {
        return held->second;
    }
    std::shared_ptr<orx::util::HeldDirectory const> opened =
        makeMissing ? m_madeDirectories.make(directory) : orx::util::HeldDirectory::open(AT_FDCWD, directory);
    if (!opened) {
        failToCreate(errno);
    }
    m_outputDirectories.emplace(directory, opened);
    return opened;
}

void F4VFlattener::failToCreate(int systemError) {
    std::optional<OpenFilesShortage> const shortage = systemError == EMFILE ? openFilesSplitNeeds() : std::nullopt;
    if (!shortage) {
        throw F4VRecordingError(Quenda_New::RECORDING_CANNOT_CREATE_FILE, systemError);
    }
    std::string const explanation =
        "A split holds each chunk and its playlist open until the run ends, to take back only its own files: " +
        std::to_string(m_splittingManager->chunkCount()) + " chunks need at least " + std::to_string(shortage->needed) +
        " open files, more than the " + std::to_string(shortage->limit) + " the system allows this run.";
    throw F4VRecordingError(Quenda_New::RECORDING_CANNOT_CREATE_FILE, systemError, explanation);
}

std::optional<OpenFilesShortage> F4VFlattener::openFilesSplitNeeds() const {
    if (!m_job.m_split || !m_splittingManager || m_madeDirectories.madeAny() || m_outputDirectories.size() != 1) {
        return std::nullopt;
    }
    // Every output goes to the one directory the run holds; a link that led
    // one elsewhere, or an output written in place, holds descriptors that
    // no count below foresees.
    int const directory = m_outputDirectories.begin()->second->descriptor();
    for (auto const& file : m_pendingFiles) {
        if (!file.temp || file.temp->directoryDescriptor() != directory) {
            return std::nullopt;
        }
    }
    auto const isOpen = [](std::shared_ptr<CWriteStream> const& stream) { return stream && stream->isOpen(); };
    // Besides the directory, each output holds the file it made until the
    // run ends; the peak comes once the playlist is made, its stream still
    // open, and the directory locked. Before it, the input and the stream of
    // the chunk being written are open, and go.
    size_t const outputs = static_cast<size_t>(m_splittingManager->chunkCount()) + 1;
    size_t const directories = 1;
    size_t const playlistStream = 1;
    size_t const locks = directories;
    size_t const heldAtPeak = directories + outputs + playlistStream + locks;
    size_t const heldNow = m_outputDirectories.size() + m_pendingFiles.size() + m_outputNamesLocks.size() +
                           (m_mp4FileIo && m_mp4FileIo->GetFileDesc() != -1 ? 1 : 0) +
                           (m_curFile && isOpen(m_curFile->m_writeStream) ? 1 : 0) +
                           (isOpen(m_playlistStream) ? 1 : 0);
    return openFilesNeeded(directory, heldNow, heldAtPeak);
}

int F4VFlattener::createOutputFile(IOrxFileIo& fileIo, NBString const& wanted, size_t& pending) {
    // A name the system cannot be given is refused, never replaced.
    if (!NBSystemPath(wanted).isValid()) {
        failRecording(Quenda_New::RECORDING_CANNOT_CREATE_FILE);
    }
    // Refused before any work is done, and again when the file is moved into place.
    refuseToReplaceInput(wanted);
    PendingFile file;
    file.wantedName = wanted;
    struct stat64 st;
    if (m_job.m_force && fileIo.stat(wanted, &st, IOrxFileIo::MODE_ANY) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode)) {
        // A device given with --force is written into: it cannot be
        // replaced by a rename, and its node is not this run's to replace.
        refuseUnrewritableOutput(wanted);
        file.inPlace = true;
        file.finalName = wanted;
        int fd = fileIo.open(wanted, O_RDWR | O_CREAT | O_TRUNC, 0600, nullptr);
        if (fd == -1) {
            failToCreate(errno);
        }
        pending = m_pendingFiles.size();
        m_pendingFiles.push_back(file);
        return fd;
    }
    file.temp = std::make_shared<orx::util::TempFile>();
    orx::util::TempFile::Options options;
    options.directory = outputDirectory(wanted, false);
    // With --force the file a link names is replaced and the link kept;
    // without, a link is a taken name like any other.
    options.followLinks = m_job.m_force;
    // Without --force a taken name sends the output to another name: the file
    // under it lends the new one neither its owner nor its mode.
    options.mayReplace = m_job.m_force;
    int fd = file.temp->open(wanted, options);
    if (fd == -1) {
        int const error = errno;
        // A file made for it whose set-up failed, and that could not be
        // removed, is named like every other file the run leaves.
        if (!file.temp->leftover().made.isEmpty()) {
            reportLeftFiles(file, "could not be given back");
        }
        failToCreate(error);
    }
    pending = m_pendingFiles.size();
    m_pendingFiles.push_back(file);
    return file.temp->releaseDescriptor();
}

NBString F4VFlattener::freeName(PendingFile const& file, NBString candidate, std::optional<uint64_t>& number) {
    NBString const& wanted = file.wantedName;
    for (int tries = 0; tries < kMaxNameTries; ++tries) {
        struct stat st;
        bool taken = file.temp->statBeside(candidate, &st) == 0;
        // A name that cannot be looked at cannot be created either (a
        // numbered name past the length limit): no further number helps.
        if (!taken && errno != ENOENT) {
            failToCreate(errno);
        }
        for (auto const& other : m_pendingFiles) {
            taken = taken || other.finalName == candidate;
        }
        if (!taken) {
            return candidate;
        }
        // The first new name carries the run's rename number, later ones
        // count on from it.
        if (!number) {
            candidate = renameFile(wanted);
            number = m_renameNumber;
        } else {
            candidate = numberedName(wanted, ++*number);
        }
    }
    failRecording(Quenda_New::RECORDING_CANNOT_CREATE_FILE);
    return candidate;
}

void F4VFlattener::chooseOutputNames() {
    for (auto& file : m_pendingFiles) {
        if (!file.finalName.isEmpty()) {
            continue;
        }
        std::optional<uint64_t> number;
        file.finalName = m_job.m_force ? file.wantedName : freeName(file, file.wantedName, number);
        refuseToReplaceInput(file);
    }
}

void F4VFlattener::commitOutput(PendingFile& file) {
    if (file.committed || file.inPlace) {
        file.committed = true;
        return;
    }
    using orx::util::TempFile;
    std::optional<uint64_t> number;
    int contradictions = 0;
    for (int tries = 0; tries < kMaxNameTries; ++tries) {
        refuseToReplaceInput(file);
        if (m_job.m_beforeMove) {
            if (int const error = m_job.m_beforeMove(file.finalName)) {
                failToCreate(error);
            }
        }
        int const placed = m_job.m_force ? file.temp->place(TempFile::Existing::HoldBack)
                                         : file.temp->placeAs(file.finalName, TempFile::Existing::Keep);
        if (placed == 0) {
            file.committed = true;
            return;
        }
        // Taken since it was chosen: a chunk keeps the name the playlist
        // already gives it.
        if (m_job.m_force || errno != EEXIST || file.namedByPlaylist) {
            failToCreate(errno);
        }
        NBString const taken = file.finalName;
        file.finalName.clear();
        if (!number && taken != file.wantedName) {
            number = m_renameNumber;
        }
        file.finalName = freeName(file, taken, number);
        // The look finds free the name the move found taken: tried again a
        // few times, not counted up past (a file system that says so, or a
        // race that never ends, would do the same to every number).
        if (file.finalName == taken && ++contradictions > TempFile::kContradictionRetries) {
            failToCreate(EEXIST);
        }
    }
    failRecording(Quenda_New::RECORDING_CANNOT_CREATE_FILE);
}

void F4VFlattener::commitOutputs() {
    chooseOutputNames();
    // A terminating signal that comes during the moves is acted on once all
    // of them went through, or all were taken back: never with some outputs
    // in place and the files they replaced still held back.
    orx::util::TemporaryRegistry::SignalsHeld const held;
    try {
        for (auto& file : m_pendingFiles) {
            commitOutput(file);
        }
    } catch (...) {
        discardOutputs(true);
        throw;
    }
    // Only now that every output has its name are the files they replaced
    // let go. One that cannot be removed is not worth failing a complete run
    // for, but is named: its temporary name would pass for a run that did
    // not end.
    for (auto& file : m_pendingFiles) {
        if (file.temp && file.temp->finish() != 0) {
            reportLeftFiles(file, "could not be removed");
        }
    }
    reportOutputNames();
    // Still inside the moves' hold: a run that a signal ends right after
    // them has said that its outputs are in place, and where.
    if (m_job.m_outputsInPlace) {
        m_job.m_outputsInPlace();
    }
}

void F4VFlattener::reportOutputNames() {
    if (!m_job.m_logger || m_pendingFiles.empty()) {
        return;
    }
    auto const nameOf = [](NBString const& name) { return std::string(NBSystemPath(name).c_str()); };
    std::string text;
    std::string chunks;
    for (auto const& file : m_pendingFiles) {
        if (file.finalName == file.wantedName) {
            continue;
        }
        if (!m_job.m_split || &file == &m_pendingFiles.back()) {
            text += std::string(m_job.m_split ? "The playlist" : "The output") + " is written as " +
                    nameOf(file.finalName) + ", since " + nameOf(file.wantedName) + " is taken.\n";
        } else {
            chunks += (chunks.empty() ? "" : ", ") + nameOf(file.finalName);
        }
    }
    // The playlist names each chunk by the name it went to: one line lists
    // them, however many there are.
    if (!chunks.empty()) {
        text += "Chunks whose names are taken are written as " + chunks + ".\n";
    }
    if (!text.empty()) {
        m_job.m_logger->logMessage(text.c_str());
    }
}

void F4VFlattener::lockOutputNames() {
    // Each directory once, in one order for every run: two runs that put
    // files in the same directories never wait for each other both.
    std::map<orx::util::FileIdentity, int> directories;
    for (auto const& file : m_pendingFiles) {
        struct stat st;
        int const directory = file.temp ? file.temp->directoryDescriptor() : -1;
        if (directory < 0) {
            continue;
        }
        if (::fstat(directory, &st) != 0) {
            failToCreate(errno);
        }
        directories.emplace(orx::util::FileIdentity::of(st), directory);
    }
    // A run that waits behind a stopped one would look hung without a word.
    auto const waiting = [this] {
        if (m_job.m_logger) {
            m_job.m_logger->logMessage(
                "Waiting for another run to finish putting its outputs in place in this directory.\n");
            m_job.m_logger->flush();
        }
    };
    for (auto const& directory : directories) {
        m_outputNamesLocks.emplace_back();
        if (m_outputNamesLocks.back().lock(directory.second, waiting) == 0) {
            continue;
        }
        int const error = errno;
        m_outputNamesLocks.pop_back();
        // A run short of descriptors or memory fails as it would a little
        // earlier, making its files: the lock is not to be dropped for that.
        if (orx::util::DirectoryLock::lackedResources(error)) {
            failToCreate(error);
        }
        // Where a directory cannot be locked (it cannot be read, or its file
        // system has no such locks) the run goes on alone: each take-back
        // still touches only what this run put there.
        std::string const text = std::string("Going on without the lock of the output directory (") +
                                 std::strerror(error) +
                                 "): another run putting its outputs in place there at the same time is not kept "
                                 "apart.\n";
        logVerbose(text.c_str());
    }
}

void F4VFlattener::reportLeftFiles(PendingFile const& file, char const* replacedFile) {
    if (!m_job.m_logger) {
        return;
    }
    orx::util::TempFile::Leftover const& left = file.temp->leftover();
    std::string const reason = std::string(" (") + std::strerror(left.error) + "); it is left as ";
    std::string text;
    if (!left.replaced.isEmpty()) {
        text += std::string("Warning:\tThe file that ") + NBSystemPath(file.temp->targetPath()).c_str() + " replaced " +
                replacedFile + reason + NBSystemPath(left.replaced).c_str() + "\n";
    }
    NBString const& name = file.finalName.isEmpty() ? file.wantedName : file.finalName;
    for (NBString const* made : {&left.made, &left.otherMade}) {
        if (made->isEmpty()) {
            continue;
        }
        // Under its own name, a chunk without the rest of its set and its
        // playlist would pass for a whole recording.
        text += std::string("Warning:\tA file this run made for ") + NBSystemPath(name).c_str() +
                " could not be removed" + reason + NBSystemPath(*made).c_str() +
                (made == &left.made && left.placed ? ", a chunk of an unfinished set" : "") + "\n";
    }
    if (!left.secondName.isEmpty()) {
        // A temporary name beside an output says a run did not end: this
        // one is only another name of the file under the output's name.
        NBString const& placed = m_job.m_force ? file.temp->targetPath() : name;
        text += std::string("Warning:\tA second name of ") + NBSystemPath(placed).c_str() +
                " could not be removed" + reason + NBSystemPath(left.secondName).c_str() + "\n";
    }
    m_job.m_logger->logMessage(text.c_str());
}

void F4VFlattener::removeMadeDirectories() {
    for (auto const& left : m_madeDirectories.removeAll()) {
        if (m_job.m_logger) {
            std::string const text = "Warning:\tA directory this run made could not be removed (" +
                                     std::string(std::strerror(left.error)) + "); it is left as " + left.path + "\n";
            m_job.m_logger->logMessage(text.c_str());
        }
    }
}

void F4VFlattener::discardOutputs(bool committedToo) {
    // Latest first: a file is given back in the state the moves found it.
    for (auto file = m_pendingFiles.rbegin(); file != m_pendingFiles.rend(); ++file) {
        if (file->temp && (committedToo ? file->temp->undo() : file->temp->discard()) != 0) {
            reportLeftFiles(*file, "could not be given back");
        }
    }
    m_pendingFiles.clear();
}

void F4VFlattener::prepareForWriting(std::shared_ptr<OutputF4VFile> const& output) {
    auto fileIo = std::make_shared<SimpleOrxSyncFileIo>(orx::util::VerboseLevel_(0));
    output->m_fileIo = fileIo;

    NBString const& path = output->m_name;
    // The directory of a media output is made when missing; the playlist
    // goes only where its chunks went.
    outputDirectory(path, true);
    size_t pending = 0;
    // Sample data goes out in large writes: a small buffer would cost a
    // system call for nearly every sample.
    std::shared_ptr<CWriteStream> stream =
        createOutputStream(*fileIo, path, CWriteStream::kLargeBufferSize, pending);
    output->m_pendingIndex = static_cast<int64_t>(pending);
    output->m_writeStream = stream;
    output->m_model->SetWriteStream(stream.get());
}

std::shared_ptr<CWriteStream> F4VFlattener::createOutputStream(IOrxFileIo& fileIo, NBString const& wanted,
                                                               uint32_t bufferSize, size_t& pending) {
    int const fd = createOutputFile(fileIo, wanted, pending);
    PendingFile const& file = m_pendingFiles[pending];
    // A chunk that pass 2 enters again is opened again through the directory
    // the run holds, wherever that directory was moved meanwhile.
    std::string const name =
        file.inPlace ? NBSystemPath(file.finalName).bytes() : file.temp->temporaryPathThroughDirectory();
    auto stream = std::make_shared<CWriteStream>(&fileIo, Quenda::kQuendBigEndian, bufferSize, 0, 0, name.c_str());
    // Written through the descriptor that created the file: its name could
    // lead elsewhere by the time it was opened again.
    stream->adopt(fd);
    if (m_job.m_afterCreate) {
        m_job.m_afterCreate(wanted);
    }
    return stream;
}

void F4VFlattener::doInitialWriting(std::shared_ptr<OutputF4VFile> const& output) {
    if (output->m_begun) {
        return;
    }
    Quenda::IVWriteStream* stream = output->m_writeStream.get();
    // The stream of the current output stays open while it receives samples;
    // the change of output file closes it.
    if (stream == nullptr || (!stream->isOpen() && stream->open() != Quenda::kVWSOk) || !stream->isOpen()) {
        failWriting(stream);
    }
    F4VFile& model = *output->m_model;
    checkedWrite(model.WriteFileTypeBox(), stream);
    setUpStbl();
    checkedWrite(model.WriteMovieBox(), stream);
    if (m_curFile->m_model->m_xmpBox) {
        checkedWrite(model.WriteXMPBox(), stream);
    }
    checkedWrite(model.WriteMediaDataBox(), stream);
    output->m_begun = true;
}

void F4VFlattener::setUpStbl() {
    F4VFile& source = *m_outputFiles.front()->m_model;
    for (auto const& track : m_curFile->m_model->m_movieBox->m_tracks) {
        uint32_t const trackId = track->m_tkhd.getTrackID();
        std::shared_ptr<TrackBox> counted = source.getTrack(trackId);
        uint32_t samples = counted->m_sampleCount;
        uint32_t runs = counted->m_runCount;
        // A chunk makes room for its own share of the track only: room for
        // every sample in every chunk grows with chunks times samples.
        if (m_job.m_split && m_curFile->m_chunkNumber > 0) {
            ChunkShare const share = m_splittingManager->chunkShare(static_cast<int32_t>(trackId),
                                                                    m_curFile->m_chunkNumber);
            samples = share.samples;
            runs = share.runs;
        }
        SampleTableBox& stbl = track->m_mdia.m_minf.m_stbl;
        stbl.m_stts.clear();
        stbl.m_stts.setMaxNumSamples(samples);
        stbl.m_ctts.clear();
        stbl.m_ctts.setMaxNumSamples(samples);
        stbl.m_stsz.clear();
        stbl.m_stsz.setMaxNumSamples(samples);
        stbl.m_co64.clear();
        stbl.m_co64.setMaxNumSamples(samples);
        stbl.m_stss.clear();
        stbl.m_stss.setMaxNumSamples(samples);
        stbl.m_stsc.clear();
        stbl.m_stsc.setMaxNumSamples(runs);
        // A track of a kind that cannot be described still goes out (hidden
        // later as an empty track): it gets an empty description list.
        if (stbl.m_stsd.getSampleDescType() == kSampleDescUnset) stbl.m_stsd.setSampleDescType(kSampleDescMeta, 1);
        // A track's counters in an output start from 0 when the output is
        // begun, and carry on when the track comes back to it later.
        track->resetCounters();
    }
}

}  // namespace mp4
}  // namespace orx
