#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/IORXLog.h"
#include "files/IOrxFileAdaptor.h"
#include "files/RequestContext.h"

namespace plugintest {

// How the fake completes an accepted request.
enum class Completion {
    INLINE,  // inside the adaptor call, before the caller parks
    THREAD,  // from the plug-in's own thread, a little later
    HOLD     // kept until the test releases it
};

// One adaptor call as the file I/O made it.
struct Call {
    std::string op;
    std::string path;
    int fd = 0;
    long long offset = 0;
    unsigned length = 0;
    bool hasBlock = false;
    int blockWords = 0;
    bool blockZero = false;
    bool hasContext = false;
};

// A scripted file plug-in: it refuses, fails or succeeds as told, and
// serves a directory listing through reads of a descriptor opened on a
// directory.
class FakeFilePlugin : public IOrxFileAdaptor2 {
public:
    FakeFilePlugin();
    ~FakeFilePlugin();

    int open(char const* path, int flags, int mode, std::uint32_t* block, int blockWords,
             RequestContext* context) override;
    int stat(char const* path, std::uint32_t* block, int blockWords, RequestContext* context) override;
    int fstat(int fd, std::uint32_t* block, int blockWords, RequestContext* context) override;
    int read(int fd, std::int64_t offset, void* buffer, unsigned length, RequestContext* context) override;
    int write(int fd, std::int64_t offset, void const* buffer, unsigned length, RequestContext* context) override;
    int close(int fd, RequestContext* context) override;
    int remove(char const* path, RemoveFlags flags, RequestContext* context) override;
    int createDir(char const* path, RequestContext* context) override;
    int reserved1(RequestContext* context) override;
    int reserved2(RequestContext* context) override;
    int rename(char const* from, char const* to, RequestContext* context) override;
    int truncate(int fd, unsigned long length, RequestContext* context) override;

    // Script.
    Completion completion = Completion::THREAD;
    int result = 0;             // the adaptor call's result; negative refuses
    unsigned status = 0;        // completion status
    int openFd = 7;             // descriptor an open yields
    int dirFd = 9;              // descriptor an open of a directory yields
    unsigned readLength = ~0u;  // bytes a read or write reports; ~0u: as asked
    mode_t fileMode = S_IFREG | 0644;
    std::vector<std::string> dirs;  // paths that are directories
    std::string listing;            // what a directory's reads return
    unsigned listingChunk = 16384;  // at most this many bytes per read

    std::vector<Call> calls() const;
    size_t heldCount() const;
    // Completes every held request.
    void releaseHeld();

private:
    int accept(Call call, RequestContext* context, std::function<void(RequestContext&)> fill);
    bool isDir(std::string const& path) const;
    void complete(RequestContext* context, std::function<void(RequestContext&)> const& fill, unsigned status);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Call> m_calls;
    std::deque<std::function<void()>> m_pending;
    std::vector<std::function<void()>> m_held;
    bool m_stop = false;
    std::thread m_thread;
};

// Records what the file I/O logs.
class RecordingLog : public IORXLog {
public:
    struct Text {
        std::wstring text;
        int level;
    };
    struct Catalog {
        int facility;
        int id;
        std::wstring argument;
        int level;
    };

    void logText(NBString const& category, NBString const& text, int level, int flags) override;
    void logCatalog(int facility, int messageId, NBString const& argument, int level) override;

    std::vector<Text> texts() const;
    std::vector<Catalog> catalogs() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Text> m_texts;
    std::vector<Catalog> m_catalogs;
};

}  // namespace plugintest
