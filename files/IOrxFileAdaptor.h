#pragma once

#include <cstdint>

class RequestContext;

// A file plug-in's adaptor, loaded by the host and handed to the plug-in file
// I/O. Every operation takes the request's context and returns at once: a
// negative result means the request was refused, and a refused request is
// never completed. An accepted one is completed later, from any thread, by
// filling the context (descriptor, length or stat record as the operation
// requires), then one setStatus (0 success) and one resume. A null context
// (close or remove that nobody waits for) asks for no completion.
//
// stat, fstat and an open that wants a record also get a block of
// kBlockWords 32-bit words (all 0) with its count; the plug-in may use it
// as scratch space, nothing is read back from it.
class IOrxFileAdaptor {
public:
    enum RemoveFlags {
        REMOVE_FILE = 0,
        REMOVE_DIR = 1,
        REMOVE_DIR_RECURSIVE = 3
    };

    enum { kBlockWords = 5 };

    // Paths are the system's bytes of the name (NBSystemPath): UTF-8 wherever
    // the name is, its own bytes wherever it is not. A plug-in's directory
    // listing gives names the same way, one a line.
    virtual int open(char const* path, int flags, int mode, std::uint32_t* block, int blockWords,
                     RequestContext* context) = 0;
    virtual int stat(char const* path, std::uint32_t* block, int blockWords, RequestContext* context) = 0;
    virtual int fstat(int fd, std::uint32_t* block, int blockWords, RequestContext* context) = 0;
    virtual int read(int fd, std::int64_t offset, void* buffer, unsigned length, RequestContext* context) = 0;
    virtual int write(int fd, std::int64_t offset, void const* buffer, unsigned length, RequestContext* context) = 0;
    virtual int close(int fd, RequestContext* context) = 0;
    virtual int remove(char const* path, RemoveFlags flags, RequestContext* context) = 0;
    virtual int createDir(char const* path, RequestContext* context) = 0;
    // Two slots that plug-ins are built with and that the file I/O never
    // calls; they keep the version-2 operations where a plug-in expects them.
    virtual int reserved1(RequestContext*) { return -1; }
    virtual int reserved2(RequestContext*) { return -1; }

protected:
    ~IOrxFileAdaptor() = default;
};

// A version-2 adaptor also renames and truncates; for these two any non-zero
// result means refused.
class IOrxFileAdaptor2 : public virtual IOrxFileAdaptor {
public:
    virtual int rename(char const* from, char const* to, RequestContext* context) = 0;
    virtual int truncate(int fd, unsigned long length, RequestContext* context) = 0;

protected:
    ~IOrxFileAdaptor2() = default;
};
