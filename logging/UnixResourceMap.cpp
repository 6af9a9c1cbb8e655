/*
 * Reads messages from a POSIX catalog, opened with catopen, and looks up set 1 by id with catgets.
 * A static count tracks how many catalogs are open in the process. apply checks each catalog
 * format before it is given variadic wide-text arguments, and falls back to the id followed by one
 * " %S" per argument. Copying or reassigning opens a catalog handle of its own rather than sharing
 * one.
 */
#include "logging/UnixResourceMap.h"

#include <clocale>

#include "files/NBFileUtil.h"

// catopen reports failure with (nl_catd)-1, so that value also marks a map with no open catalog.
nl_catd const UnixResourceMap::kClosed = reinterpret_cast<nl_catd>(-1);
int UnixResourceMap::count_ = 0;

namespace {

int const kMessageSet = 1;

// A catalog text is data from outside the program: it may only take its
// arguments as wide texts ("%S", optionally with flags, width and precision)
// and no more of them than the message has, or formatting would read
// arguments that are not there.
bool isSafeFormat(NBString const& format, int count) {
    // For example, "%-10S of %S" with count 2 passes; "%d" fails; "%%" is skipped; a lone '%' at
    // the end fails because '\0' is not 'S'.
    wchar_t const* p = format.c_str();
    int used = 0;
    while (*p != L'\0') {
        if (*p++ != L'%') {
            continue;
        }
        if (*p == L'%') {
            ++p;
            continue;
        }
        // Flags are skipped first, then width and precision digits. Any other conversion, or a
        // length modifier, ends in rejection.
        while (*p == L'-' || *p == L'+' || *p == L' ' || *p == L'#' || *p == L'0') {
            ++p;
        }
        while ((*p >= L'0' && *p <= L'9') || *p == L'.') {
            ++p;
        }
        if (*p != L'S') {
            return false;
        }
        ++p;
        ++used;
    }
    // Having fewer conversions than arguments is allowed; only having more would read past the
    // list.
    return used <= count;
}

}  // namespace

UnixResourceMap::UnixResourceMap(NBString const& path) : m_catalog(kClosed), m_path(path) { openMessageTable(); }

UnixResourceMap::UnixResourceMap(UnixResourceMap const& other)
    : IResourceMap(), m_catalog(kClosed), m_path(other.m_path) {
    openMessageTable();
}

UnixResourceMap& UnixResourceMap::operator=(UnixResourceMap const& other) {
    if (this != &other) {
        // If the reopen fails, the map stays closed, and getString returns empty text from then
        // on.
        reinit(other.m_path);
    }
    return *this;
}

UnixResourceMap::~UnixResourceMap() { closeMessageTable(); }

void UnixResourceMap::reinit(NBString const& path) {
    closeMessageTable();
    m_path = path;
    openMessageTable();
}

bool UnixResourceMap::openMessageTable() {
    // The locale is set from the environment only when no catalog is open. NL_CAT_LOCALE then
    // picks the catalog language from LC_MESSAGES.
    if (++count_ == 1) {
        std::setlocale(LC_MESSAGES, "");
    }
    m_catalog = static_cast<nl_catd>(orx::util::NBFileUtil::catopen(m_path, NL_CAT_LOCALE));
    if (m_catalog == kClosed) {
        // The count is rolled back on failure, so it counts only catalogs that actually opened.
        --count_;
        return false;
    }
    return true;
}

void UnixResourceMap::closeMessageTable() {
    if (m_catalog == kClosed) {
        return;
    }
    // The decrement happens only for an open catalog, which keeps the count in step with
    // openMessageTable.
    --count_;
    catclose(m_catalog);
    m_catalog = kClosed;
}

NBString UnixResourceMap::getString(int id) {
    if (m_catalog == kClosed) {
        return NBString();
    }
    // A missing message returns the "" default given to catgets, so the caller sees empty text.
    return NBString(catgets(m_catalog, kMessageSet, id, ""));
}

NBString UnixResourceMap::getFormat(int id, int count) {
    NBString format = getString(id);
    if (format.isEmpty() || !isSafeFormat(format, count)) {
        // For example, id 42 with count 2 becomes "42 %S %S", so the arguments are still visible.
        format = NBString::toString(id);
        for (int i = 0; i < count; ++i) {
            format += L" %S";
        }
    }
    return format;
}

NBString UnixResourceMap::apply(int id, int count, va_list args) { return Format(getFormat(id, count)).substitute(args); }

NBString UnixResourceMap::substitute(int id, int count, ...) {
    if (count <= 0) {
        // With no arguments, the catalog text is returned as stored, without any formatting.
        return getString(id);
    }
    va_list args;
    va_start(args, count);
    NBString const text = apply(id, count, args);
    va_end(args);
    return text;
}

NBString UnixResourceMap::apply(int id, NBString const& arg1) { return substitute(id, 1, arg1.c_str()); }

NBString UnixResourceMap::apply(int id, NBString const& arg1, NBString const& arg2) {
    return substitute(id, 2, arg1.c_str(), arg2.c_str());
}

NBString UnixResourceMap::apply(int id, NBString const& arg1, NBString const& arg2, NBString const& arg3) {
    return substitute(id, 3, arg1.c_str(), arg2.c_str(), arg3.c_str());
}

NBString UnixResourceMap::apply(int id, NBString const& arg1, NBString const& arg2, NBString const& arg3,
                                NBString const& arg4) {
    return substitute(id, 4, arg1.c_str(), arg2.c_str(), arg3.c_str(), arg4.c_str());
}
