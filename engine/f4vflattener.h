#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/NBString.h"
#include "engine/BoxHeader.h"
#include "engine/F4VFlattenJob.h"
#include "engine/MediaDataCoverage.h"
#include "engine/MovieBoxSamples.h"
#include "engine/OpenFilesNeeded.h"
#include "engine/ParseStatus.h"
#include "engine/TrackTimeline.h"
#include "engine/WalkHistory.h"
#include "engine/f4vfile.h"
#include "files/DirectoryLock.h"
#include "files/FilePos.h"
#include "files/MadeDirectories.h"
#include "files/TempFile.h"
#include "mp4/f4vboxes.h"

class CWriteStream;
class IOrxFileIo;
class SimpleOrxSyncFileIo;
class XMLWriter;

namespace orx {
namespace streams {
class StreamParseError;
class Mp4TrackError;
}

namespace mp4 {

class Mp4FileIO;
class SplittingManager;

// The flattening engine: one object performs one conversion. Its operations
// are spread over several source files by concern (driver, output files,
// playlist, box walk, tracks, sample descriptions, fragments, correction,
// metadata).
class F4VFlattener {
public:
    F4VFlattener();
    ~F4VFlattener();
    F4VFlattener(F4VFlattener const&) = delete;
    F4VFlattener& operator=(F4VFlattener const&) = delete;

    // ---- driver ----
    void convertFile(F4VFlattenJob const& job);
    void initSourceFile(wchar_t const* inputPath);
    void initDestinationFile(wchar_t const* outputPath);
    void performFirstPass();
    void performFirstPassFollowUp();
    void performSecondPass();

    // Finishing the current output.
    void updateDuration();
    void updateMovie();
    void removeEmptyTracks();

    void resetAllTracksInfo();
    void resetTrackInfo(uint32_t trackId);

    // Drops the chunks that hold all their samples, but the current one:
    // they were finished when pass 2 left them.
    void doGarbageCollection();
    // The same for a chunk pass 2 has just left, right away: one fragment
    // may reach any number of chunks.
    void dropIfDone(std::shared_ptr<OutputF4VFile> const& output);
    bool hasFragments() const { return m_hasFragments; }

    void logVerbose(char const* text);
    // `trackDetail` follows the track ID that a warning about content left
    // out names.
    bool logWarning(orx::streams::StreamParseError const& error, std::string const& trackDetail = std::string());
    // Prints a warning, in either pass, naming the track when it is known.
    void printWarning(orx::streams::StreamParseError const& error, std::optional<uint32_t> trackId,
                      std::string const& trackDetail = std::string());
    void logWarning(orx::streams::ParseStatus status, NBString const& argument);

    // ---- output files ----
    void prepareForWriting(std::shared_ptr<OutputF4VFile> const& output);
    void doInitialWriting(std::shared_ptr<OutputF4VFile> const& output);
    void setUpStbl();
    // The name for a taken one: "." and the run's number before its
    // extension (the source itself with --force).
    NBString renameFile(NBString const& source);

    // An output file is written under a temporary name beside the name it
    // is meant to have. Every output of the run, the playlist included, is
    // complete under its temporary name before the first is moved to its
    // name, and the playlist moves last: a failure before or during the
    // moves gives every file that was there before the run back as it was,
    // and a kill before the run ends always leaves a ".tmp" file behind.
    struct PendingFile {
        std::shared_ptr<orx::util::TempFile> temp; // none when written in place
        NBString wantedName;
        NBString finalName;     // the name chosen for it, then the name it was moved to
        bool inPlace = false;   // an existing device or pipe named with --force
        bool namedByPlaylist = false;
        bool committed = false;
    };
    // Creates the temporary file of an output meant to be called wanted and
    // registers it (its index into m_pendingFiles in pending). Returns the
    // open descriptor, the caller's to close. Raises recording status 202
    // when the file cannot be created, or when --force would replace the
    // input file.
    int createOutputFile(IOrxFileIo& fileIo, NBString const& wanted, size_t& pending);
    // The same, with the stream that writes the file through the descriptor
    // that created it: every byte of every output, the playlist's too, goes
    // through such a stream, which completes short writes and retries
    // interrupted ones, and keeps the first failure with its reason.
    std::shared_ptr<CWriteStream> createOutputStream(IOrxFileIo& fileIo, NBString const& wanted,
                                                     uint32_t bufferSize, size_t& pending);
    // Gives every output without a name yet the name it will be moved to:
    // its wanted name with --force, else the first free one.
    void chooseOutputNames();
    // Moves every output of the run to its chosen name, the playlist last.
    // Without --force nothing is ever replaced: an output whose name
    // appeared meanwhile takes the next free one, unless the playlist
    // names it (then the run fails). With --force the replaced files are
    // held back until every move has succeeded. Raises 202 when a move fails.
    void commitOutputs();
    // Removes the temporary files; with committedToo also takes back every
    // move of this run (a replaced file gets its name back). What cannot be
    // taken back is named (reportLeftFiles).
    void discardOutputs(bool committedToo);
    // Waits until no other run is choosing names for, moving or taking back
    // outputs in a directory this run puts a file in (the directory of an
    // output's temporary file, wherever it was moved), and keeps the others
    // waiting until convertFile ends: two runs' outputs go in place one
    // whole set after the other, and a take-back never meets another run's
    // files. Says so, also without verbose output, when it waits. Goes on
    // without a lock only where the directory cannot have one (says so with
    // verbose output); a run short of descriptors or memory for it fails
    // (202).
    void lockOutputNames();
    // The one word on the files a run leaves where it meant to leave none:
    // says, even without verbose output, what the output `file` could not
    // take away (its leftover), why, and under which name it stays. A file
    // the user had before is one that `replacedFile` ("could not be
    // removed", "could not be given back"); a file the run made, one it
    // could not remove.
    void reportLeftFiles(PendingFile const& file, char const* replacedFile);
    // Once every output is in place: says, even without verbose output,
    // under which name each output went that went under another name than
    // asked (the flat file, or the playlist and the chunks).
    void reportOutputNames();
    // Removes the directories the run made (a failed run), and names, even
    // without verbose output, each that stays, with the reason.
    void removeMadeDirectories();

    // ---- playlist ----
    void initSMILFile();
    void termSMILFile();
    void addNewFileNameToSmil(NBString const& path);
    // With --split, a chunk that pass 2 leaves (or ends in) is noted once;
    // the playlist is made from the notes when pass 2 is over, so that it
    // names every chunk once and in chunk order, however often pass 2 went
    // back and forth between chunks.
    void notePlaylistChunk(OutputF4VFile const& chunk);
    // Adds the noted chunks to the playlist in order; a chunk whose video
    // begins between key frames is left out, and the console names the span
    // it skips.
    void addChunksToSmil();
    // Creates the playlist file (recording status 202 when it cannot be
    // created) and returns the stream that writes it.
    std::shared_ptr<CWriteStream> openSMILFile(F4VFlattenJob& job);

    // ---- box walk and input primitives ----
    // The current output's file model; parse status 1 when there is none.
    F4VFile& currentModel();
    void parse(int64_t offset);
    void parseBoxes(BoxHeader parent);
    BoxHeader parseBoxHeader(BoxHeader parent);
    // Reads the header at the current position; false when the box is not
    // whole within its parent (status 18 for parseBoxHeader).
    bool readWholeBoxHeader(BoxHeader const& parent, BoxHeader& header);
    // At the top of the walk once the movie box is read, bytes that are no
    // whole box end the walk with warning 117; true when they did.
    bool endsAtCutTail(BoxHeader const& parent, orx::util::FilePos tailStart);
    // A movie fragment anywhere but at the top of the file, or its header or
    // a track fragment outside one, stops the run (parse status 28).
    void requireFragmentPlace(BoxHeader const& box);
    // What a movie fragment found where the input shows damage must be
    // numbered: the one after the last read (inside a box the walk passed
    // over), any later one (after bytes that are no box, where fragments
    // may be lost with them), or any (inside a movie fragment of a damaged
    // type, after which the numbers start again).
    enum class Numbered { kNext, kLater, kAny };
    // A box the walk passes over (its header just read): where the walk
    // goes on. At the top after the movie box pass 1 decides it
    // (passOverAtTop) and pass 2 goes the same way; elsewhere it is the
    // box's end.
    orx::util::FilePos passOver(BoxHeader const& parent, BoxHeader const& box);
    // Pass 1, a box at the top after the movie box. A box whose size leads
    // to the end of the file or to a box that stands at the top is what it
    // says: its payload, and the media data after its last sample, are
    // noted unsearched (WalkHistory::noteUnsearched). One whose size leads elsewhere
    // shows damage: the walk goes on at the first box that fits inside it
    // (firstHiddenBox) or, for a header of a type nothing writes there, at
    // the first after it (fragmentAfterNoBox).
    orx::util::FilePos passOverAtTop(BoxHeader const& parent, BoxHeader const& box);
    // Pass 1: what passing over a box at the top (or bytes that are no box)
    // finds (decidePassage: where the walk goes on, after the searches that
    // damage calls for), and, in one place, what is recorded of it
    // (recordPassage: the media-data account, the fragment numbering, the
    // bytes noted unsearched).
    struct Passage {
        enum class Kind {
            kOther,
            kMediaData,      // media data, of its type or a damaged one
            kMayBeFragment,  // a type nothing writes at the top
            kFragment        // a movie fragment of a damaged type
        };
        orx::util::FilePos goesOn;
        Kind kind = Kind::kOther;
        int64_t payload = 0;     // media data: from here to goesOn
        int64_t firstChild = 0;  // a movie fragment: its first box after the header
        std::optional<uint32_t> number = std::nullopt;  // a movie fragment: the number its header states
        std::pair<int64_t, int64_t> unsearched{0, 0};
        std::pair<int64_t, int64_t> noBox{0, 0};  // bytes that are no box stepped over
    };
    Passage decidePassage(BoxHeader const& parent, BoxHeader const& box);
    Passage mediaDataPassage(BoxHeader const& parent, BoxHeader const& box, orx::util::FilePos payload);
    // Samples that a fragment before media data leaves cut short are a
    // recording cut short only where that media data is too: media data
    // whose size states where it ends, within the file, holds all of the
    // samples that start in it, and one that reaches past it was placed by
    // damage (parse status 28, the line after it naming the track).
    void refuseSamplesPastWholeMediaData(BoxHeader const& box, orx::util::FilePos payload);
    // After bytes that are no box at `start`: where the first box after
    // them starts, else `otherwise`.
    Passage noBoxPassage(BoxHeader const& parent, orx::util::FilePos start, orx::util::FilePos otherwise);
    orx::util::FilePos recordPassage(BoxHeader const& box, Passage const& passage);
    // Where the walk goes on at this point: pass 1 decides (`decide`) and
    // records it, pass 2 takes pass 1's decisions in order (`otherwise`
    // past what it recorded).
    template <class Decide>
    orx::util::FilePos walkGoesOn(orx::util::FilePos otherwise, Decide const& decide);
    // At the top after the movie box, bytes that are no whole box (at
    // `start`): where the first whole fragment or media data after them
    // starts, or the parent's end when none does; decided as passOver is.
    orx::util::FilePos passOverNoBox(BoxHeader const& parent, orx::util::FilePos start);
    // Where the first whole fragment or media data at or after `from`
    // starts, up to the parent's end.
    orx::util::FilePos fragmentAfter(BoxHeader const& parent, orx::util::FilePos from);
    // The same for bytes at `start` that are no box, from a few bytes
    // before them on.
    orx::util::FilePos fragmentAfterNoBox(BoxHeader const& parent, orx::util::FilePos start);
    // Pass 1, for a box the walk passes over inside another: a box where a
    // movie fragment, track fragment or run stands tells which tracks it
    // held.
    void notePassedOver(BoxHeader const& box);
    void notePassedOverTrackFragment(BoxHeader const& box, BoxHeader const& first);
    // A movie fragment passed over at the top (its header shows it),
    // starting at `at`: the next one must follow the number it states; the
    // numbers start again after one that states none.
    void notePassedOverFragment(orx::util::FilePos at, std::optional<uint32_t> number);
    // The track fragments of a movie fragment passed over, from its first
    // box after the header on.
    void notePassedOverTrackFragments(BoxHeader const& fragment, orx::util::FilePos from);
    // At the top of the walk, the movie box or a box after it, a header just
    // read whose size is 0 or runs past the end of the file: true when whole
    // boxes after it lie in what it claims, and then it ends where the first
    // starts (its header is made so); the position stays after the header.
    // Pass 2 takes what pass 1 found. A header of a type nothing writes
    // there whose size runs past the file is no box (false).
    bool endsWhereBoxesRunOverStart(BoxHeader const& parent, BoxHeader& header, bool sizeUnknown);
    // Where a box at the top (its payload from `payload` on) runs over the
    // boxes after it (a movie fragment that fits, or media data), the first
    // one's start; else the box's end. The one judge of what a box whose
    // size is damaged runs over.
    orx::util::FilePos firstHiddenBox(BoxHeader const& box, orx::util::FilePos payload,
                                      Numbered numbered = Numbered::kNext);
    // True where the bytes (16 of them) open a movie fragment: a size,
    // "moof", a size, "mfhd": eight bytes at fixed places that media data
    // holds by chance too seldom to matter.
    static bool opensFragment(uint8_t const* head);
    // Whether a box that stands at the top of a recording (a movie fragment
    // with its header, media data, an index) starts at `at`, whole before `end`.
    bool topLevelBoxStartsAt(int64_t at, int64_t end);
    // Where that box ends; -1 when none starts there.
    int64_t topLevelBoxEnd(int64_t at, int64_t end);
    // Whether a box ends where its header says, or has the size of 0 that
    // a writer leaves until it knows it (not where the walk made it end,
    // its size having run past the file).
    bool sizeAsStated(BoxHeader const& box);
    // Whether a box's size that ends at `at` leads on: to the parent's end,
    // to a box that stands at the top, or to a well-formed box of any type
    // whose own size leads to the end or to another well-formed box.
    bool leadsToBox(BoxHeader const& parent, orx::util::FilePos at);
    // Where a well-formed box at `at` ends (four printable characters for
    // its type, a size of at least 8 within `end`); -1 when none starts there.
    int64_t wellFormedBoxEnd(int64_t at, int64_t end);

    // ---- Boxes hidden where the input shows damage (pass 1) ----
    struct HiddenSearch {
        int64_t from;      // the first place a box may start
        int64_t end;       // past the last; media data found must end here or lead to a box
        int64_t readable;  // what the boxes found may reach
        Numbered numbered;
        bool mediaData;  // media data counts as found, as movie fragments do
    };
    // (a) Whether the box about to be read at `at` shows damage before it:
    // no whole box, a fragment whose number skips, a size that leads to no
    // box (media data no run has referred to yet is none: the fragments
    // after it may refer back into it).
    bool damageShowsAt(BoxHeader const& parent, orx::util::FilePos at);
    // (b) The first place in [from, end) where a box that fits starts, or
    // `end`. Reads what no search read before, in blocks that grow from
    // small; what it reads serves the zero check too.
    int64_t hiddenBoxIn(HiddenSearch const& search);
    // (c) Whether the box at `at`, found by its first bytes, fits: a movie
    // fragment as fragmentFits says, media data whose size ends at `end` or
    // where a box that stands at the top starts.
    bool hiddenBoxFits(int64_t at, HiddenSearch const& search);
    // A movie fragment fits where its size and its header's are plausible
    // and within the file, its number is the one looked for, its track
    // fragments are readable and name tracks of the movie box, and their
    // decode times do not step back behind what the tracks hold.
    bool fragmentFits(int64_t at, Numbered numbered);
    // Judged by its first bytes: the boxes before its first track fragment
    // are boxes within it, and that one's first `kFirstLook` bytes fit.
    bool fragmentOpensWell(int64_t at, uint64_t size);
    // A track fragment of `size` bytes, of which the first `available` are
    // at `box`: what they hold fits (what lies past them is not judged).
    bool trackFragmentFits(uint8_t const* box, uint64_t size, uint64_t available);
    // (d) Pass 1 notes bytes it passed over unsearched (WalkHistory), in
    // the box whose decision it records next; where damage shows after
    // them, they are searched, and the walk goes back to a fragment that
    // fits there.
    bool goesBackToHiddenFragment(BoxHeader const& parent, orx::util::FilePos at);
    // Up to `length` bytes of the input at `position` (fewer at its end);
    // a few of them through the reader's caches unless told not to.
    int64_t readInputAt(int64_t position, uint8_t* into, int64_t length, bool viaCaches = true);

    // Where the box whose fields are being read ends: every field read
    // (readUInt, read and the reads built on them) stops there, and one that
    // would cross it is a damaged table (status 28) that names the box. The
    // walk bounds each box it hands to a reader while the reader runs; a
    // reader that reads a child's fields itself bounds the child (nested,
    // the outer box's bound back when the scope ends). Outside every box
    // nothing is bounded.
    class BoxScope {
    public:
        BoxScope(F4VFlattener& flattener, BoxHeader const& box);
        ~BoxScope();
        BoxScope(BoxScope const&) = delete;
        BoxScope& operator=(BoxScope const&) = delete;

    private:
        F4VFlattener& m_flattener;
        orx::util::FilePos m_outerEnd;
        uint32_t m_outerType;
    };
    // Raises what a field read past the bound raises when fewer than bytes
    // are left before it: a count of entries is judged before room is made.
    void requireInBox(uint64_t bytes);

    // Reads n bytes (sizeof(T) when n is 0) as one big-endian integer.
    template <typename T>
    T read(uint64_t n = 0) {
        return static_cast<T>(readUInt(n == 0 ? sizeof(T) : n));
    }
    uint64_t readUInt(uint64_t byteCount);
    uint32_t read(uint8_t* buffer, orx::util::FilePos length);
    NBMBString readString(uint32_t count);
    uint32_t parseVarLenInt();
    orx::util::FilePos curPos();
    void skipTo(orx::util::FilePos position);
    void skip(orx::util::FilePos delta);
    orx::util::FilePos BytesUntil(orx::util::FilePos position);
    bool skipToBox(uint32_t type, orx::util::FilePos end);
    void checkForFLV();
    void verifyBoxVersion(uint8_t expected);
    uint32_t parseNumEntries(bool allowZero);

    // The input's own sample tables: read in pass 1 into m_movieBoxSamples.
    void parseTimeToSample(BoxHeader header);
    void parseCompositionToSample(BoxHeader header);
    void parseSampleToChunk(BoxHeader header);
    void parseSampleSize(BoxHeader header);
    void parseSyncSample(BoxHeader header);
    void parseChunkOffset(BoxHeader header);
    // Pass 1, once a track is read: its movie-box samples are counted as
    // fragment samples are.
    void countMovieBoxSamples(TrackBox& track);
    // Pass 2, once the movie box is read: the movie-box samples of every
    // track are copied, in the order they lie in the input.
    void copyMovieBoxSamples();

    // ---- movie and track boxes ----
    void parseMovie(BoxHeader header);
    void parseMovieHeader(BoxHeader header);
    // The version, flags, times, timescale and duration that open a movie or
    // media header, in either box version.
    Mp4Duration readHeaderDuration();
    void parseTrack(BoxHeader header);
    void parseTrackHeader(BoxHeader header);
    void parseMediaHeader(BoxHeader header);
    void parseHandlerBox(BoxHeader header);
    void parseEditList(BoxHeader header);
    void parseMovieExtends(BoxHeader header);
    void parseTrackExtends(BoxHeader header);
    void setCurTrack(uint32_t trackId);
    void setCurTrex(uint32_t trackId);
    void validateMovie();
    // Pass 1: the current track is left out, with the warning that says why.
    void leaveCurrentTrackOut(orx::streams::Mp4TrackError const& error);
    // Pass 1: a track whose boxes stand outside their trak (its header lost)
    // ends: its movie-box samples are counted as a trak's would be, or, of
    // one left out, kept for the announcement.
    void endTrackOutsideTrak();
    // Pass 1, once every fragment is read: the samples of each track that
    // the input names and the output leaves out, where no warning said so
    // (a track whose boxes stand outside its lost trak header, its
    // description unreadable), are announced with their count.
    void announceSilentlyLeftOutTracks();

    // ---- sample descriptions ----
    void parseSampleDescription(BoxHeader header);
    void readSampleDescription(BoxHeader header);
    void parseVideoDescription(BoxHeader header);
    void parseAudioDescription(BoxHeader header);
    // The decoder configuration of an audio entry; the track is left out
    // when it names no decoder the output can announce.
    void parseElementaryStreamDescriptor(BoxHeader esds, AudioSampleDescBox& entry);
    void parseDataDescription(BoxHeader header);
    // Fixes the track's kind with its first entry of that kind (a sampleDescType).
    void setUpDescriptionKind(uint32_t kind);
    // Calls visit(type, start, end) on each whole child of a sample entry
    // from the current position on, as their sizes chain them, the position
    // at its start; a protection-scheme box among them is judged first.
    template <class Visit>
    void walkEntryChildren(BoxHeader entry, Visit const& visit);
    // Leaves out the track of an entry that holds a protection-scheme box
    // (its end given, the position after its header) that the output cannot
    // keep working: under a clear type, or of a scheme that keeps what
    // decrypts each sample in the fragments.
    void refuseProtectionNotCarried(uint32_t entryType, orx::util::FilePos sinfEnd);
    // Leaves out the track of an encrypted entry whose protection-scheme box
    // the output would not hold.
    void refuseProtectionLost(BoxHeader entry, CarriedBoxes const& carried);
    bool carryEntryChildren(BoxHeader entry, uint32_t config, CarriedBoxes& carried);
    void findEntryConfig(BoxHeader entry, uint32_t config, CarriedBoxes& carried, orx::streams::ParseStatus missing);

    // ---- metadata ----
    void parseMetadata(BoxHeader header);
    void parseIlstBox(BoxHeader header);
    void parseIlstItem(BoxHeader item, IlstBox& items);
    void parseUniversalUniqueIDBox(BoxHeader header);

    // ---- fragments, sample copy and output switching ----
    void parseMovieFragment(BoxHeader header);
    void parseMovieFragmentHeader(BoxHeader header);
    void parseTrackFragment(BoxHeader header);
    void parseTrackFragmentHeader();
    // The records of the track a track fragment names become current.
    void selectFragmentTrack(uint32_t trackId);
    // A track fragment naming track 0 gets records of its own, outside the
    // output: its runs are read only to know where their data ends.
    void selectUnnamedTrack();
    bool unnamedTrackSelected() const;
    void parseTrackFragmentRun();
    // A child of a track fragment that is no run and no decode time.
    void passOverTrackFragmentChild(BoxHeader const& child);
    // A track fragment whose runs come before its decode time, at its first
    // run and at its end (see parseTrackFragment); by the track fragment's
    // start.
    void beginRunsBeforeDecodeTime(int64_t trafStart);
    void endRunsBeforeDecodeTime(int64_t trafStart, std::vector<uint64_t> const& decodeTimes);
    uint64_t readDecodeTime();
    // A track fragment's decode time beyond where the track's samples have
    // reached is a gap: the sample before it lasts until then.
    void takeDecodeTime(uint64_t decodeTime);
    std::shared_ptr<TrackFragmentBox> setCurTraf(uint32_t trackId);
    // Pass 2: makes the output that a sample of the track placed at
    // placement goes to the current one; true when it changed.
    bool setCurFile(uint32_t trackId, int64_t placement);
    // Copies one sample into the current output; returns the bytes written.
    uint32_t readAndWriteOneSample(int64_t position, uint32_t size, bool correct);
    // Reads length bytes of the input at position into the sample buffer;
    // raises a read error, with the system's reason when it gave one.
    void readInputIntoBuffer(int64_t position, uint32_t length);
    // Track runs and the movie box's own tables feed the same steps below.
    // The description index that samples named with descIndex use: 0 names
    // the only description of a track that has one, as common readers take
    // it. In pass 1 any other index the track does not have stops the run
    // (parse status 28) before anything is written, rather than leaving the
    // samples out. Tracks left out (and announced) keep any index.
    uint32_t describingIndex(TrackBox const& track, uint32_t descIndex) const;
    // Pass 1: a change of sample description is noted in the track's timeline.
    void noteDescIndex(TrackBox& track, uint32_t descIndex);
    // Pass 1: a run of samples of the track begins.
    void countRun(TrackBox& track);
    // Pass 1: one sample counted into its track.
    void countSample(TrackBox& track, MovieBoxSample const& sample, bool signedOffsets);
    // Pass 1: no run's data lies in a movie fragment box (status 28).
    void checkRunsOutsideFragmentBoxes();
    // After pass 1: runs of carried tracks that share bytes, or lie partly
    // outside the media data they reach, stop the run (parse status 28,
    // naming the tracks).
    void checkRunsWithinTheirMediaData();
    // Whether the input's bytes [from, to) are all zero: padding.
    bool holdsOnlyZeros(int64_t from, int64_t to);
    // holdsOnlyZeros, for the media-data account.
    MediaDataCoverage::ZeroCheck zeroCheck();
    // After pass 1: media data of the fragments that no sample refers to
    // is announced, also without verbose output (warning 130).
    void announceUnreferencedMediaData();
    // Once pass 1 has met every sample: says how many durations that no box
    // states came from the decode times, and in which tracks they are unknown.
    void settleUnstatedDurations();
    // Whether the run being read, of count entries of entryBytes each, was
    // read with flags that lost a field (see readRunSamples).
    bool layoutLost(uint32_t entryBytes, uint32_t count);
    // Pass 2: whether the samples of a run are rewritten to length prefixes
    // (descIndex: the output's description, inputDescIndex: the input's).
    bool startCorrection(uint32_t descIndex, uint32_t inputDescIndex);
    // Pass 2: one sample added to the tables of the output the splitting
    // picks, and copied there; newChunk is set while a chunk is to begin.
    void copySample(uint32_t trackId, uint32_t descIndex, MovieBoxSample const& sample, bool hasOffsets,
                    bool signedOffsets, bool correct, bool& newChunk);
    // Pass 2: the current track's chunk of a run ends.
    void endRun(uint32_t descIndex);

    // ---- H.264 correction ----
    bool CheckAvcDesc(std::shared_ptr<TrackBox> const& track, uint32_t descIndex);
    uint8_t FindNaluLengthSize(std::shared_ptr<TrackBox> const& track, uint32_t descIndex);
    // Pass 1: keeps the prefix size of the current track's samples under
    // the description just read.
    void takeInputLengthSize(uint32_t descIndex);
    // Pass 1, with --correct: a sample under a description whose prefixes
    // are shorter than four bytes that has no four-byte form keeps the
    // description's record as the input has it.
    void checkSampleForm(TrackBox const& track, uint32_t descIndex, MovieBoxSample const& sample);
    // After pass 1, with --correct: every other description with shorter
    // prefixes declares four-byte ones, the form all its samples are written in.
    void declareWrittenLengthSizes();
    // The sample's units with four-byte prefixes, read with the prefix size
    // m_naluLengthSize; false when it holds no units in a form known here.
    bool rewriteUnits(uint8_t const* bytes, uint32_t length, std::vector<uint8_t>& out);
    bool hasFourByteForm(uint8_t const* bytes, uint32_t length);
    uint32_t FindFrameType(uint8_t const* bytes, uint32_t length);
    bool IsStartCode(uint8_t const* bytes, uint32_t length);
    uint32_t FindNextNaluLength(uint8_t const* bytes, uint32_t length);
    void WriteNaluLength(std::vector<uint8_t>& out, uint32_t length);
    // Appends the units of a start-code buffer with length prefixes.
    void CorrectAVCBuffer(uint8_t const* bytes, uint32_t length, std::vector<uint8_t>& out);
    // Rewrites the first length bytes of sample in place (the vector may be
    // resized); returns the new length.
    uint32_t CorrectAVCFrame(std::vector<uint8_t>& sample, uint32_t length);

private:
    // Driver helpers.
    void runConversion();
    // What every failed run does before its error goes on: it takes back
    // its outputs and the directories it made.
    void abandonRun();
    void chooseHeaderVersions();
    // After pass 1: the input's edit lists are made to fit the flattened
    // media, which starts at 0, has a known end and carries the composition
    // shift in its offsets.
    void resolveInputEdits();
    // How late a track's media starts in the input's presentation, beyond
    // the empty edits the input leads it with, in the movie timescale (in
    // 128 bits: a start near the end of its field, rescaled, would saturate
    // and lose its distance to the others): without edits its first decode
    // time; with edits, how long the media edits wait before it shows its
    // first frame because they start before its media.
    unsigned __int128 lateStartOf(TrackBox const& track);
    // The movie's start: the earliest late start of a track that shows
    // samples, read from the input's edits (before resolveInputEdits). It is
    // taken away from every track alike, in the flat output and so in every
    // chunk, whose edits are the flat output's.
    unsigned __int128 movieStart();
    // After resolveInputEdits: every track gets one leading empty edit for
    // the time from the movie's start until it starts, so that the tracks
    // keep their relative start in the output.
    void addStartOffsetEdits(unsigned __int128 movieStart);
    // After the edits above: a gap too long for the sample before it to
    // carry is shown as an empty edit, and media that a decode time
    // stepping back shows again is hidden (see TrackTimeline::Break).
    void fitEditsToBreaks();
    // Refuses (status 40) a recording whose tracks would be shown, or whose
    // media would last, beyond what players count: a decode time near the
    // end of its field puts a track or a gap ages away.
    void refuseTimesOutOfReach();
    // Once the flat output's edits are final, every timeline maps media
    // time to presentation time through them.
    void mapTimelinesThroughEdits();
    // The track's timeline (an empty one for a track pass 1 saw no time of).
    TrackTimeline const& timelineOf(uint32_t trackId);
    // Whether the output carries the track (carriesTrack).
    bool carries(TrackBox const& track);
    void finishCurrentFile();
    // Closes the current output's stream; raises when its data did not all
    // reach the file.
    void closeCurrentFile();
    // Writes the playlist text into the playlist's file, made before the
    // output names were locked.
    void writeSmilFile();
    void closePlaylistFile();

    // Output-file helpers.
    bool isInputFile(struct stat64 const& st) const;
    // With --force, refuses a name that is the input file itself.
    void refuseToReplaceInput(NBString const& path);
    // The same for the name an output made in its held directory is about
    // to take there.
    void refuseToReplaceInput(PendingFile const& file);
    // The directory an output named `name` goes in, opened (with
    // makeMissing, made first when it is missing) the first time a file is
    // made in it and held until the run ends: every file, its temporary, its
    // move and their take-back happen in it, wherever it is moved meanwhile.
    std::shared_ptr<orx::util::HeldDirectory const> outputDirectory(NBString const& name, bool makeMissing);
    // Raises recording status 202 with the system's reason; for a split that
    // its limit of open files stopped, also says why it needs so many, and
    // how many.
    [[noreturn]] void failToCreate(int systemError);
    // The open files this split needs, where its limit is what refused it a
    // descriptor; none where it is not, or where the run cannot foresee
    // every descriptor it holds.
    std::optional<OpenFilesShortage> openFilesSplitNeeds() const;
    // Refuses an existing output that is not a file and cannot be written
    // at any position (a pipe, a socket, a terminal).
    void refuseUnrewritableOutput(NBString const& path);
    // Refuses, before any work, an output name that names a directory and,
    // with --force, an output that is the input or cannot be rewritten.
    void refuseUnusableOutputs();
    // With --force, refuses a name that names a directory, is the input or
    // cannot be rewritten: what the output would have to replace or write into.
    void refuseUnusableForcedName(NBString const& path);
    // With --force, refuses the names of the chunks, once pass 1 has decided
    // them and before anything is written.
    void refuseUnusableChunkNames();
    void commitOutput(PendingFile& file);
    // The first name for file from candidate on that is free in the
    // directory the file is in and not chosen by another output of this run.
    // number: the number of the candidate, none while it is the name wanted.
    NBString freeName(PendingFile const& file, NBString candidate, std::optional<uint64_t>& number);

    // Fragment helpers.
    // The one reader of a track run's entries: hands take every sample the
    // input holds, in order, and notes a track cut short at the first it
    // does not hold; of a track left out (leavesOutTrack) it hands on none
    // and notes nothing. A template, so that the per-sample hand is called
    // directly (only this file's two passes use it).
    template <typename Take>
    void readRunSamples(uint32_t versionAndFlags, uint32_t count, Take const& take);
    void noteCutTrack(uint32_t trackId);
    void readRunPass1(uint32_t flags, uint32_t count);
    void readRunPass2(uint32_t flags, uint32_t count);
    void leaveCurrentFile();
    // A queued sample whose units the copy checks.
    struct CheckedSample {
        uint64_t offset;  // from m_queuedFrom
        uint32_t size;
        uint32_t trackId;
        uint8_t prefixSize;
    };
    // Samples that need no correction are queued while they follow one
    // another in the input, and copied to the current output in one go
    // (inside the kernel where the files allow it, unless their units are
    // checked): at the end of a run, before other bytes are written and
    // before the output is left.
    void queueSample(int64_t position, uint32_t size);
    void copyQueuedSamples();
    // Copies the queued bytes through a read and a write, following the
    // units of the checked samples among them.
    void copyCheckingUnits(int64_t from, uint32_t length, std::vector<CheckedSample> const& checked);
    // The length-prefix size of the current run's H.264 samples when the
    // copy is to check them.
    uint8_t checkedPrefixSize(bool correct) const;
    // Once every sample is copied: says, even without verbose output, in
    // which tracks samples do not hold the units they should.
    void announceUnfilledSamples();

public:
    // Fields; the reading of every concern works on them directly.
    std::shared_ptr<OutputF4VFile> m_curFile;
    std::shared_ptr<IOrxFileIo> m_smilFileIo;
    std::vector<std::shared_ptr<OutputF4VFile>> m_outputFiles;
    std::unique_ptr<SimpleOrxSyncFileIo> m_srcFileIo;
    std::unique_ptr<Mp4FileIO> m_mp4FileIo;
    F4VFlattenJob m_job;
    std::unique_ptr<SplittingManager> m_splittingManager;
    std::unique_ptr<XMLWriter> m_xmlWriter;
    uint32_t m_smilOpenElements = 0;
    uint8_t m_pass = 0;
    bool m_hasFragments = false;
    int32_t m_fragmentCount = 0;  // read in pass 1 since their numbering last started
    uint32_t m_lastSequenceNumber = 0;  // of the last movie fragment accepted in pass 1
    bool m_movieSeen = false;
    bool m_inMovieBox = false;  // the walk is inside the movie box
    bool m_inTrack = false;     // the walk is inside a trak box
    // Pass 1: the track whose header stands in the movie box outside any
    // trak, until it ends.
    std::shared_ptr<TrackBox> m_trackOutsideTrak;
    // The bound of the field reads (BoxScope): the end and type of the box
    // being read.
    orx::util::FilePos m_boundEnd = orx::util::FilePos(std::numeric_limits<int64_t>::max());
    uint32_t m_boundType = 0;
    // The current walk has read the movie box: the boxes at the top after
    // it are the recording's fragments.
    bool m_pastMovieBox = false;
    bool m_videoTrackSeen = false;
    bool m_audioTrackSeen = false;
    bool m_dataTrackSeen = false;
    uint32_t m_trackCount = 0;
    std::shared_ptr<TrackBox> m_curTrack;
    std::shared_ptr<TrackExtendsBox> m_curTrex;
    std::shared_ptr<TrackFragmentBox> m_curTraf;
    // The track IDs whose trex was read: a trex made up for a track without
    // one states no default.
    std::set<uint32_t> m_trexRead;
    // The current track fragment's default duration and size are ones a
    // box states.
    bool m_defaultDurationStated = false;
    bool m_defaultSizeStated = false;
    // The number in every numbered name of the run; none until one is needed.
    std::optional<uint64_t> m_renameNumber;
    // The prefix size of the samples being corrected, as the input has them.
    uint8_t m_naluLengthSize = 4;
    // The input's prefix size under each avc1 description, by track ID and
    // the input's description index.
    std::map<std::pair<uint32_t, uint32_t>, uint8_t> m_inputNaluLengthSizes;
    // Those of them whose record the output keeps: a sample under it has no
    // four-byte form.
    std::set<std::pair<uint32_t, uint32_t>> m_keptLengthSizes;
    // With --split: every chunk begun (its index into m_pendingFiles), by
    // chunk number.
    std::map<int, size_t> m_playlistChunks;
    // Every file the run has created, in the order created.
    std::vector<PendingFile> m_pendingFiles;
    // The directories the run made for its outputs, removed if it fails.
    orx::util::MadeDirectories m_madeDirectories;
    // The output directories, by the directory part of the names the run
    // was given: each opened once, before its first file is made.
    std::map<std::string, std::shared_ptr<orx::util::HeldDirectory const>> m_outputDirectories;
    // With --split: the stream of the playlist's temporary file, from
    // before the lock until the playlist is written.
    std::shared_ptr<CWriteStream> m_playlistStream;
    // Held from the choice of the output names until the run ends.
    std::list<orx::util::DirectoryLock> m_outputNamesLocks;
    // By the start of a track fragment whose decode times come after its
    // runs: those decode times, which pass 2 takes before the runs.
    std::map<int64_t, std::vector<uint64_t>> m_lateDecodeTimes;
    // Per track ID: the track's one timeline, built by pass 1.
    std::map<uint32_t, TrackTimeline> m_timelines;
    // Pass 2, per track ID: where the copying stands in the track's timeline.
    std::map<uint32_t, TrackTimeline::Cursor> m_cursors;

    // Defaults of ISO/IEC 14496-12 for fragments without explicit offsets.
    int64_t m_moofStart = -1;       // first byte of the current moof; -1 before any
    int64_t m_moofEnd = -1;         // just past the current moof
    bool m_firstTrafInMoof = true;  // the next traf is the first of its moof
    int64_t m_trafDataEnd = 0;      // end of the data of the previous traf's runs
    int64_t m_runDataEnd = 0;       // end of the previous run's data in this traf
    // What a damaged run or track fragment header took with it: where the
    // next run's data starts (a run placed after it, or a track fragment
    // whose data follows it), the base of the current track fragment's
    // data offsets, and (its fields read from other places) every default
    // of the current track fragment header.
    bool m_runPlaceLost = false;
    bool m_trafBaseLost = false;
    bool m_trafHeaderLost = false;
    // Pass 1: [first byte, end) of every moof (and of a cut tail that ends
    // the walk: no media lies there either), in file order, and of the data
    // of every track run and movie-box chunk, with its track.
    using Extent = std::pair<int64_t, int64_t>;
    std::vector<Extent> m_moofExtents;
    int64_t m_cutTailStart = -1;  // of the cut tail among them; -1: none
    // Pass 1: where the first sample that the file does not hold whole
    // starts, and its track.
    struct CutSample {
        uint32_t trackId;
        int64_t at;
    };
    std::optional<CutSample> m_firstCutSample;
    struct RunData {
        Extent bytes;
        uint32_t trackId;
        bool listed;  // a chunk of the movie box's tables, not a track run
    };
    std::vector<RunData> m_runExtents;
    // Status 28 for a run (or chunk) whose data lies over a box that holds
    // no media, naming the track, the bytes and the box.
    [[noreturn]] void refuseRunOverBox(RunData const& run, Extent const& box) const;
    // Where the walk at the top went and what it passed over there: pass 1
    // records, pass 2 replays.
    WalkHistory m_walk;
    // Pass 1: the fragments' media data and the bytes the samples refer to.
    MediaDataCoverage m_mediaData;
    // Track IDs whose samples run past the end of the input (a recording cut
    // short): from the first sample the file does not hold, the track ends.
    std::set<uint32_t> m_cutTracks;
    // Pass 1, per track ID: the bytes its samples claim so far.
    std::map<uint32_t, uint64_t> m_claimedBytes;
    // Pass 1: the IDs of the tracks a warning said were left out, and per
    // track ID left out, the samples the input names of it: its track runs
    // count them, and the movie box of a track outside its trak lists them.
    std::set<uint32_t> m_tracksToldLeftOut;
    std::map<uint32_t, uint64_t> m_leftOutSamples;
    // Per track ID: the samples its movie-box tables list; they come before
    // any fragment of the track.
    std::map<uint32_t, MovieBoxSamples> m_movieBoxSamples;

    // Pass 1: the description index each track's fragments named last, and
    // the sequence of indices it switched through.
    std::map<uint32_t, uint32_t> m_lastDescIndex;
    std::map<uint32_t, std::vector<uint32_t>> m_descHistory;

    // The warnings about content left out printed so far, each printed once.
    std::set<std::string> m_warningsPrinted;

    // Identity of the input file, so that no output ever replaces it.
    uint64_t m_inputDevice = 0;
    uint64_t m_inputInode = 0;
    bool m_inputIdentityKnown = false;

    // Reused buffers: one sample, one run's entries.
    std::vector<uint8_t> m_sampleBuffer;
    std::vector<uint8_t> m_runBuffer;
    std::vector<uint8_t> m_correctionBuffer;
    bool m_kernelCopyWorks = true;
    int64_t m_queuedFrom = 0;
    uint32_t m_queuedLength = 0;
    // The samples queued, in order, whose units are checked as the copy
    // reads them (see UnitLengths); none when none is.
    std::vector<CheckedSample> m_checkedSamples;
    // The current run's length-prefix size when its samples are checked, else 0.
    uint8_t m_runPrefixSize = 0;
    // Per track ID: the samples whose units do not fill them.
    std::map<uint32_t, uint64_t> m_unfilledSamples;
};

}  // namespace mp4
}  // namespace orx
