/*
 * Provides the fake file plug-in and the recording log used by the adaptor tests. Each plug-in
 * entry builds a Call record and a fill function that writes results into the RequestContext, then
 * passes both to accept. accept records the call and either answers at once or completes the
 * request inline, on a worker thread, or when the test calls releaseHeld. Tests set the knobs the
 * entries read (result, status, completion, readLength, openFd, dirFd, dirs, listing) before
 * making a call. The recorded calls, pending jobs and held jobs share m_mutex with the worker, and
 * RecordingLog keeps every text and catalog message under its own mutex.
 */
#include "tests/files/plugin/FakeFilePlugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace plugintest {

// The worker runs queued completions one at a time and releases the mutex while each runs. It
// exits only when stop is set and the queue is empty, so jobs queued before destruction still
// complete.
FakeFilePlugin::FakeFilePlugin() {
    m_thread = std::thread([this] {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_pending.empty(); });
            if (m_pending.empty()) {
                return;
            }
            std::function<void()> job = std::move(m_pending.front());
            m_pending.pop_front();
            lock.unlock();
            // Late enough that the caller has usually parked.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            job();
            lock.lock();
        }
    });
}

// Setting m_stop under the mutex before notifying means the worker cannot miss the wakeup. Any
// held jobs still present fail the test, since their callers would never resume.
FakeFilePlugin::~FakeFilePlugin() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    EXPECT_TRUE(m_held.empty()) << "requests left uncompleted";
}

bool FakeFilePlugin::isDir(std::string const& path) const {
    return std::find(dirs.begin(), dirs.end(), path) != dirs.end();
}

// Results are filled in before the status is set and the context resumed, so the woken caller
// finds the descriptor, stat record or length already in place.
void FakeFilePlugin::complete(RequestContext* context, std::function<void(RequestContext&)> const& fill,
                              unsigned completionStatus) {
    if (fill) {
        fill(*context);
    }
    context->setStatus(completionStatus);
    context->resume();
}

// rename and truncate are refused on any nonzero result, the other operations only on a negative
// one. Refused requests and requests without a context return the answer without being completed.
// status is captured now, so later changes to the knob do not alter queued jobs.
int FakeFilePlugin::accept(Call call, RequestContext* context, std::function<void(RequestContext&)> fill) {
    call.hasContext = context != nullptr;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
    int const answer = result;
    if ((call.op == "rename" || call.op == "truncate") ? answer != 0 : answer < 0) {
        return answer;
    }
    if (context == nullptr) {
        return answer;
    }
    unsigned const completionStatus = status;
    auto job = [this, context, fill, completionStatus] { complete(context, fill, completionStatus); };
    switch (completion) {
    case Completion::INLINE:
        // INLINE drops the mutex first, so the completion and the resumed caller run without
        // holding it.
        lock.unlock();
        job();
        break;
    case Completion::THREAD:
        m_pending.push_back(job);
        m_wake.notify_all();
        break;
    case Completion::HOLD:
        // HOLD keeps the job until releaseHeld, which lets tests keep callers parked.
        m_held.push_back(job);
        break;
    }
    return answer;
}

int FakeFilePlugin::open(char const* path, int, int, std::uint32_t* block, int blockWords, RequestContext* context) {
    Call call;
    call.op = "open";
    call.path = path;
    call.hasBlock = block != nullptr;
    call.blockWords = blockWords;
    // blockZero is true only when a block is given and every one of its words is zero.
    call.blockZero = block != nullptr && std::all_of(block, block + blockWords, [](std::uint32_t w) { return w == 0; });
    bool const dir = isDir(path);
    // Directories answer with dirFd and mode S_IFDIR | 0755; other paths answer with openFd and
    // fileMode.
    int const fd = dir ? dirFd : openFd;
    mode_t const mode = dir ? (S_IFDIR | 0755) : fileMode;
    return accept(call, context, [fd, mode](RequestContext& ctx) {
        ctx.setFd(fd);
        ctx.getStat()->st_mode = mode;
        ctx.getStat()->st_size = 1234;
    });
}

int FakeFilePlugin::stat(char const* path, std::uint32_t* block, int blockWords, RequestContext* context) {
    Call call;
    call.op = "stat";
    call.path = path;
    call.hasBlock = block != nullptr;
    call.blockWords = blockWords;
    mode_t const mode = isDir(path) ? (S_IFDIR | 0755) : fileMode;
    return accept(call, context, [mode](RequestContext& ctx) {
        ctx.getStat()->st_mode = mode;
        ctx.getStat()->st_size = 99;
    });
}

int FakeFilePlugin::fstat(int fd, std::uint32_t* block, int blockWords, RequestContext* context) {
    Call call;
    call.op = "fstat";
    call.fd = fd;
    call.hasBlock = block != nullptr;
    call.blockWords = blockWords;
    mode_t const mode = fd == dirFd ? (S_IFDIR | 0755) : fileMode;
    return accept(call, context, [mode](RequestContext& ctx) {
        ctx.getStat()->st_mode = mode;
        ctx.getStat()->st_size = 77;
    });
}

int FakeFilePlugin::read(int fd, std::int64_t offset, void* buffer, unsigned length, RequestContext* context) {
    Call call;
    call.op = "read";
    call.fd = fd;
    call.offset = offset;
    call.length = length;
    // Reads on dirFd serve the next slice of listing from offset, capped by the request length and
    // listingChunk. For "a\nb\n" with chunk 2, offset 2 gives start 2 and count 2, so the slice is
    // "b\n". An offset at or past the end yields an empty piece.
    if (fd == dirFd) {
        size_t const start = std::min(static_cast<size_t>(offset), listing.size());
        size_t const count = std::min<size_t>({listing.size() - start, length, listingChunk});
        std::string const piece = listing.substr(start, count);
        // piece is copied into the lambda, so its bytes are written to buffer when the request
        // completes, not when it is submitted.
        return accept(call, context, [buffer, piece](RequestContext& ctx) {
            std::memcpy(buffer, piece.data(), piece.size());
            ctx.setLen(static_cast<unsigned>(piece.size()));
        });
    }
    // A readLength of ~0u means report the requested length; any other value is reported instead,
    // which tests use for short and overlong counts.
    unsigned const reported = readLength == ~0u ? length : readLength;
    return accept(call, context, [reported](RequestContext& ctx) { ctx.setLen(reported); });
}

int FakeFilePlugin::write(int fd, std::int64_t offset, void const*, unsigned length, RequestContext* context) {
    Call call;
    call.op = "write";
    call.fd = fd;
    call.offset = offset;
    call.length = length;
    // write shares the same readLength override as read.
    unsigned const reported = readLength == ~0u ? length : readLength;
    return accept(call, context, [reported](RequestContext& ctx) { ctx.setLen(reported); });
}

int FakeFilePlugin::close(int fd, RequestContext* context) {
    Call call;
    call.op = "close";
    call.fd = fd;
    return accept(call, context, nullptr);
}

int FakeFilePlugin::remove(char const* path, RemoveFlags flags, RequestContext* context) {
    Call call;
    call.op = "remove";
    call.path = path;
    // The flags travel in length so tests can check which kind of remove was asked for.
    call.length = static_cast<unsigned>(flags);
    return accept(call, context, nullptr);
}

int FakeFilePlugin::createDir(char const* path, RequestContext* context) {
    Call call;
    call.op = "createDir";
    call.path = path;
    return accept(call, context, nullptr);
}

int FakeFilePlugin::reserved1(RequestContext* context) {
    Call call;
    call.op = "reserved1";
    return accept(call, context, nullptr);
}

int FakeFilePlugin::reserved2(RequestContext* context) {
    Call call;
    call.op = "reserved2";
    return accept(call, context, nullptr);
}

int FakeFilePlugin::rename(char const* from, char const* to, RequestContext* context) {
    Call call;
    call.op = "rename";
    // Joining both paths with '>' makes one string that tests can compare.
    call.path = std::string(from) + ">" + to;
    return accept(call, context, nullptr);
}

int FakeFilePlugin::truncate(int fd, unsigned long length, RequestContext* context) {
    Call call;
    call.op = "truncate";
    call.fd = fd;
    // The length is narrowed to unsigned to fit the Call record.
    call.length = static_cast<unsigned>(length);
    return accept(call, context, nullptr);
}

std::vector<Call> FakeFilePlugin::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

size_t FakeFilePlugin::heldCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held.size();
}

// Held jobs are swapped out under the mutex and run after it is released, so no completion runs
// while holding m_mutex.
void FakeFilePlugin::releaseHeld() {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        held.swap(m_held);
    }
    for (auto& job : held) {
        job();
    }
}

// Every text must arrive with an empty category and zero flags; only the text and its level are
// kept.
void RecordingLog::logText(NBString const& category, NBString const& text, int level, int flags) {
    EXPECT_TRUE(category.isEmpty());
    EXPECT_EQ(0, flags);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts.push_back(Text{std::wstring(text.c_str()), level});
}

void RecordingLog::logCatalog(int facility, int messageId, NBString const& argument, int level) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_catalogs.push_back(Catalog{facility, messageId, std::wstring(argument.c_str()), level});
}

std::vector<RecordingLog::Text> RecordingLog::texts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
}

std::vector<RecordingLog::Catalog> RecordingLog::catalogs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_catalogs;
}

void RecordingLog::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts.clear();
    m_catalogs.clear();
}

}  // namespace plugintest
