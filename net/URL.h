#pragma once

// Stream URLs of a streaming server: scheme, host and port, application,
// instance, raw path and query; proxy chains that carry the next URL, escaped,
// as their query; and the escaping and validation rules that go with them.

#include <array>
#include <cstdint>

#include "core/NBException.h"
#include "core/NBString.h"

namespace orx {
namespace util {

class InvalidURLException : public NBException {
public:
    explicit InvalidURLException(NBString const& url);
    InvalidURLException(InvalidURLException const& other);
    InvalidURLException& operator=(InvalidURLException const& other);
    ~InvalidURLException() override;

    // The text that was refused.
    NBString const& getURL() const { return m_url; }

private:
    NBString m_url;
};

class URL {
public:
    // Character classes of isValidStreamURI and the escapers.
    enum CharClass {
        kStreamNameChars = 1,
        kStreamNameWideChars = 2,  // also every character from 0x80 up
        kFileNameChars = 4,
        kURIChars = 8,
        kUnreservedChars = 16,  // RFC 3986 unreserved
        kXMLSafeChars = 32
    };

    static NBString const kDefaultInstName;
    // One mask per character from 0x20 to 0x7F.
    static std::array<uint32_t, 96> const charSetBitVectorTable;

    URL();
    explicit URL(NBString const& text);
    URL(URL const& other);
    URL& operator=(URL const& other);
    ~URL();

    // Parses the text; throws InvalidURLException when it is refused.
    void init(NBString const& text);

    NBString getStrURL() const { return m_strURL; }
    NBString getProtocol() const { return m_protocol; }
    NBString getHost() const { return m_host; }
    NBString getAuthority() const { return m_authority; }
    int getPort() const { return m_port; }
    NBString getAppName() const { return m_appName; }
    NBString getInst() const { return m_inst; }
    NBString getAppInst() const { return m_appInst; }
    NBString getAppInstRaw() const { return m_appInstRaw; }
    NBString getQuery() const { return m_query; }
    NBString getHostPath() const { return m_hostPath; }
    bool isRelativeURL() const { return m_relative; }
    NBString getAppInstQuery() const;
    NBString getQueryArg(NBString const& key) const;

    bool isProxyURL() const;
    bool isWispURL() const;
    URL getNextProxy() const;
    URL getDestinationURL() const;

    static bool parseURI(NBString const& text, NBString* protocol, NBString* host, int* port, NBString* appName,
                         NBString* inst, NBString* appInstRaw, bool* relative);
    static bool isValidRTMPProtocol(NBString const& protocol);
    static bool isValidRemoteProtocol(NBString const& protocol);
    static bool isValidStreamURI(NBString const& text, unsigned int charClass);
    static bool isInCharClass(wchar_t ch, unsigned int charClass);
    static bool escapeURI(NBString& text);
    static bool escape_RFC_3986(NBMBString& text);
    static bool escape_XML_chars(NBMBString& text);
    static NBString getURIArgs(NBString const& text);
    static NBString getURIResource(NBString const& text);
    static NBString getQueryArg(NBString const& query, NBString const& key);
    static NBString normalizeAgent(NBString const& text);
    static NBString getSWFHost(NBString const& pageURL);

private:
    NBString m_strURL;
    NBString m_protocol;
    NBString m_host;
    NBString m_authority;
    int m_port;
    NBString m_appName;
    NBString m_inst;
    NBString m_appInst;
    NBString m_appInstRaw;
    NBString m_query;
    NBString m_hostPath;
    bool m_relative;
};

}  // namespace util
}  // namespace orx
