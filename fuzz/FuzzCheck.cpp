/*
 * Support routines for fuzz harnesses. A failed check prints its location and aborts, and so does
 * any file or directory operation that cannot complete, so harness trouble shows as a crash.
 * `workDir` creates one private directory per process, in `/dev/shm` when writable, else `/tmp`,
 * and registers its removal at exit. The listing, emptying and clearing helpers let a harness
 * reset that directory between runs.
 */
#include "fuzz/FuzzCheck.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

std::string makeWorkDir() {
    char const* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/unfrag-fuzz-XXXXXX";
    // `mkdtemp` replaces the `XXXXXX` in place, hence the writable buffer.
    if (!::mkdtemp(&pattern[0])) {
        std::abort();
    }
    return pattern;
}

}  // namespace

void fuzzcheck::failed(char const* condition, char const* file, int line) {
    std::fprintf(stderr, "%s:%d: broken: %s\n", file, line, condition);
    std::abort();
}

std::string const& fuzzcheck::workDir() {
    static std::string const dir = makeWorkDir();
    // The handler is registered after `dir` is constructed, so it runs before `dir` is destroyed
    // at exit.
    static bool const removedAtExit = [] {
        std::atexit([] {
            clearTree(workDir());
            ::rmdir(workDir().c_str());
        });
        return true;
    }();
    (void)removedAtExit;
    return dir;
}

std::vector<std::string> fuzzcheck::namesIn(std::string const& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        return names;
    }
    while (dirent* e = ::readdir(d)) {
        std::string const name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(d);
    return names;
}

// `unlink` removes only non-directory entries; subdirectories are left to `clearTree`.
void fuzzcheck::emptyDir(std::string const& dir) {
    for (std::string const& name : namesIn(dir)) {
        ::unlink((dir + "/" + name).c_str());
    }
}

// `FTW_DEPTH` visits a directory's contents before the directory, so `remove` finds it empty.
// `FTW_PHYS` removes symbolic links themselves instead of following them. The directory passed in
// stays.
void fuzzcheck::clearTree(std::string const& dir) {
    for (std::string const& name : namesIn(dir)) {
        ::nftw(
            (dir + "/" + name).c_str(),
            [](char const* path, struct stat const*, int, FTW*) {
                ::remove(path);
                return 0;
            },
            16,
            FTW_DEPTH | FTW_PHYS);
    }
}

void fuzzcheck::writeFile(std::string const& path, uint8_t const* data, size_t size) {
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::abort();
    }
    // Loops because `write` may accept fewer bytes than asked.
    while (size > 0) {
        ssize_t const n = ::write(fd, data, size);
        if (n <= 0) {
            std::abort();
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    ::close(fd);
}

std::vector<uint8_t> fuzzcheck::readFile(std::string const& path) {
    std::vector<uint8_t> bytes;
    int const fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        std::abort();
    }
    uint8_t block[65536];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) != 0;) {
        if (n < 0) {
            std::abort();
        }
        bytes.insert(bytes.end(), block, block + n);
    }
    ::close(fd);
    return bytes;
}
