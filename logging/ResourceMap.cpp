/*
 * Gives access to the message catalog: ResourceMap hands every lookup to a UnixResourceMap it
 * creates and deletes, and getResourceMap keeps one process-wide catalog over the default path.
 * Format fills a format text from an argument list through NBString::formatVString.
 */
#include "logging/ResourceMap.h"

#include <atomic>

#include "core/OwningProcess.h"
#include "files/NBFileUtil.h"
#include "logging/UnixResourceMap.h"

NBString Format::substitute(va_list args) const { return NBString::formatVString(m_format.c_str(), args); }

ResourceMap::ResourceMap(NBString const& path) : m_impl(new UnixResourceMap(path)) {}

ResourceMap::~ResourceMap() { delete m_impl; }

NBString ResourceMap::getString(int id) { return m_impl->getString(id); }

NBString ResourceMap::apply(int id, NBString const& arg1) { return m_impl->apply(id, arg1); }

NBString ResourceMap::apply(int id, NBString const& arg1, NBString const& arg2) {
    return m_impl->apply(id, arg1, arg2);
}

NBString ResourceMap::apply(int id, NBString const& arg1, NBString const& arg2, NBString const& arg3) {
    return m_impl->apply(id, arg1, arg2, arg3);
}

NBString ResourceMap::apply(int id, NBString const& arg1, NBString const& arg2, NBString const& arg3,
                            NBString const& arg4) {
    return m_impl->apply(id, arg1, arg2, arg3, arg4);
}

NBString ResourceMap::apply(int id, int count, va_list args) { return m_impl->apply(id, count, args); }

// Built from the current directory at the time of the call; getResourceMap makes its catalog only
// once, so the catalog keeps the path from its first use even if the directory changes later.
NBString ResourceMap::getDefaultMessageModulePath() {
    return orx::util::NBFileUtil::getCurDir() + orx::util::NBFileUtil::DIR_SEP + L"nbSrvMsg";
}

IResourceMap& ResourceMap::getResourceMap(Module) {
    static std::atomic<IResourceMap*> map{nullptr};
    static orx::util::OwningProcess maker{orx::util::OwningProcess::Nobody()};
    // madeOnce fills the atomic pointer once, using the maker record; every later call returns the
    // same catalog, whatever Module it is given.
    return orx::util::madeOnce(map, maker, [] { return new ResourceMap(getDefaultMessageModulePath()); });
}
