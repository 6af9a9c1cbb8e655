#pragma once

#include <nl_types.h>

#include <cstdarg>

#include "core/NBString.h"
#include "logging/ResourceMap.h"

// A POSIX message catalog (set 1; message numbers are the message ids and,
// for facility names, the facility numbers). Texts are UTF-8 wide printf
// formats taking each argument with "%S".
class UnixResourceMap : public IResourceMap {
public:
    explicit UnixResourceMap(NBString const& path);
    UnixResourceMap(UnixResourceMap const& other);
    UnixResourceMap& operator=(UnixResourceMap const& other);
    ~UnixResourceMap() override;

    NBString getString(int id) override;
    NBString apply(int id, NBString const& arg1) override;
    NBString apply(int id, NBString const& arg1, NBString const& arg2) override;
    NBString apply(int id, NBString const& arg1, NBString const& arg2, NBString const& arg3) override;
    NBString apply(int id, NBString const& arg1, NBString const& arg2, NBString const& arg3,
                   NBString const& arg4) override;
    NBString apply(int id, int count, va_list args) override;

    void reinit(NBString const& path);
    NBString getMessageTableName() const { return m_path; }
    bool openMessageTable();
    void closeMessageTable();
    bool isOpen() const { return m_catalog != kClosed; }
    // The catalog text, or the id and one " %S" per argument when it has none.
    NBString getFormat(int id, int count);
    // count wide-text (wchar_t const*) arguments follow.
    NBString substitute(int id, int count, ...);

    // Catalogs of the process that are open now.
    static int getOpenCount() { return count_; }

private:
    static nl_catd const kClosed;
    static int count_;

    nl_catd m_catalog;
    NBString m_path;
};
