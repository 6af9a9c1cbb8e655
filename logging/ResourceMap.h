#pragma once

// The message catalog: wide printf formats looked up by message id, so that a
// deployment can reword or translate every diagnostic without a rebuild.

#include <cstdarg>

#include <boost/noncopyable.hpp>

#include "core/NBString.h"

class IResourceMap {
public:
    virtual NBString getString(int id) = 0;
    virtual NBString apply(int id, NBString const& arg1) = 0;
    virtual NBString apply(int id, NBString const& arg1, NBString const& arg2) = 0;
    virtual NBString apply(int id, NBString const& arg1, NBString const& arg2, NBString const& arg3) = 0;
    virtual NBString apply(int id, NBString const& arg1, NBString const& arg2, NBString const& arg3,
                           NBString const& arg4) = 0;
    // count wide-text (wchar_t const*) arguments in the list.
    virtual NBString apply(int id, int count, va_list args) = 0;
    virtual ~IResourceMap() {}
};

// One wide format text, filled from an argument list.
class Format {
public:
    explicit Format(NBString const& format) : m_format(format) {}
    virtual ~Format() {}

    // The list is copied before use, so the caller may read it again.
    NBString substitute(va_list args) const;

private:
    NBString m_format;
};

// Owns the catalog implementation and forwards to it.
class ResourceMap : public IResourceMap, private boost::noncopyable {
public:
    // Which catalog getResourceMap serves; there is only the one.
    enum Module { SERVER_MESSAGES = 0 };

    explicit ResourceMap(NBString const& path);
    ~ResourceMap() override;

    NBString getString(int id) override;
    NBString apply(int id, NBString const& arg1) override;
    NBString apply(int id, NBString const& arg1, NBString const& arg2) override;
    NBString apply(int id, NBString const& arg1, NBString const& arg2, NBString const& arg3) override;
    NBString apply(int id, NBString const& arg1, NBString const& arg2, NBString const& arg3,
                   NBString const& arg4) override;
    NBString apply(int id, int count, va_list args) override;

    // "nbSrvMsg" in the program directory.
    static NBString getDefaultMessageModulePath();
    // The process-wide catalog over the default path, made on first use.
    static IResourceMap& getResourceMap(Module module);

private:
    IResourceMap* m_impl;
};
