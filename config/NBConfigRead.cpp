// The system's Expat is built with DTD support, which its header announces
// only when asked: the bounds on entity expansion are declared under it.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <exception>
#include <string>
#include <vector>

#include "config/NBConfig.h"
#include "config/NBConfigSource.h"
#include "core/NBException.h"
#include "core/NBStrUtil.h"
#include "files/NBFileUtil.h"

using orx::util::NBFileUtil;

namespace {

// The state of one parse.
struct NBConfigUserData {
    NBConfigNodePtr root;
    std::vector<NBConfigNode*> stack;
    // The UTF-8 pieces of the current text, decoded once at its end tag:
    // appending piece by piece to a text object would copy it each time.
    std::string text;
    bool hasText = false;
    bool cdata = false;
    // Inside a CDATA section every piece is content, white space included.
    bool inCdata = false;
    // White space between two pieces of one line (such as between two
    // entity references) is content; it waits for the next piece of text.
    std::string pendingBlank;
    bool lastPieceEndedLine = false;
    std::vector<NBString> pendingComments;
    bool allowDotDot = true;
    // A handler failed; the parser has been stopped.
    bool handlerFailed = false;
    // Handler calls so far: a document that goes on without one is piling
    // up a single token (an attribute, a comment) inside the parser.
    unsigned long events = 0;
    XML_Parser parser = nullptr;
};

NBConfigUserData& stateOf(void* userData) {
    if (userData == nullptr) {
        throw NBException(NBString(L"configuration parser called without state"));
    }
    return *static_cast<NBConfigUserData*>(userData);
}

bool isBlank(char const* bytes, int length) {
    for (int i = 0; i < length; ++i) {
        if (!std::isspace(static_cast<unsigned char>(bytes[i]))) {
            return false;
        }
    }
    return true;
}

void handleStartTag(void* userData, char const* tag, char const** attributes) {
    NBConfigUserData& state = stateOf(userData);
    if (!state.text.empty()) {
        throw NBException(NBString(L"text before a child element"));
    }
    if (static_cast<int>(state.stack.size()) >= NBConfig::kMaxDepth) {
        throw NBException(NBString(L"elements nested too deeply"));
    }
    NBConfigNode* node = new NBConfigNode(NBString(tag));
    NBConfigNodePtr holder(node);
    if (state.stack.empty()) {
        state.root = holder;
    } else {
        state.stack.back()->addChild(node, -1);
    }
    for (char const** pair = attributes; pair != nullptr && pair[0] != nullptr; pair += 2) {
        node->setAttribute(NBString(pair[0]), NBString(pair[1]));
    }
    for (NBString const& comment : state.pendingComments) {
        node->addOpeningComment(comment);
    }
    state.pendingComments.clear();
    state.pendingBlank.clear();
    state.stack.push_back(node);
}

void handleEndTag(void* userData, char const*) {
    NBConfigUserData& state = stateOf(userData);
    if (state.stack.empty()) {
        throw NBException(NBString(L"end tag without an open element"));
    }
    NBConfigNode* node = state.stack.back();
    bool stored = true;
    if (state.hasText) {
        stored = node->setData(NBString(state.text.data(), static_cast<long>(state.text.size())), state.cdata,
                               state.allowDotDot);
    }
    if (stored) {
        for (NBString const& comment : state.pendingComments) {
            node->addClosingComment(comment);
        }
    }
    state.pendingComments.clear();
    state.stack.pop_back();
    if (!stored && !state.stack.empty()) {
        state.stack.back()->removeChild(node);
    }
    state.text.clear();
    state.pendingBlank.clear();
    state.hasText = false;
    state.cdata = false;
}

// Blank pieces are the indentation around elements and the line ends,
// which are not part of a text.
void handleTagData(void* userData, char const* bytes, int length) {
    NBConfigUserData& state = stateOf(userData);
    // No text object holds more: a longer text (an expanded entity, say)
    // fails the parse here instead of growing first.
    if (state.text.size() + state.pendingBlank.size() + static_cast<size_t>(length) > NBConfig::kMaxTextBytes) {
        throw NBException(NBString(L"text too long"));
    }
    bool const endsLine = length > 0 && bytes[length - 1] == '\n';
    if (!state.inCdata && isBlank(bytes, length)) {
        if (state.hasText && !state.lastPieceEndedLine && std::memchr(bytes, '\n', length) == nullptr) {
            state.pendingBlank.append(bytes, static_cast<size_t>(length));
        }
        state.lastPieceEndedLine = endsLine;
        return;
    }
    state.hasText = true;
    state.text += state.pendingBlank;
    state.pendingBlank.clear();
    state.text.append(bytes, static_cast<size_t>(length));
    state.lastPieceEndedLine = endsLine;
}

void handleStartCDATA(void* userData) {
    NBConfigUserData& state = stateOf(userData);
    state.cdata = true;
    state.inCdata = true;
}

void handleEndCDATA(void* userData) { stateOf(userData).inCdata = false; }

void handleComment(void* userData, char const* text) { stateOf(userData).pendingComments.push_back(NBString(text)); }

void stopParsing(NBConfigUserData* state) {
    if (state != nullptr) {
        state->handlerFailed = true;
        XML_StopParser(state->parser, XML_FALSE);
    }
}

// Expat is C: no exception may travel through it. A failing handler stops
// the parser instead, and the parse reports it once it has returned.
template <class Handler, class... Args>
void guarded(Handler handler, void* userData, Args... args) {
    NBConfigUserData* state = static_cast<NBConfigUserData*>(userData);
    if (state != nullptr && state->handlerFailed) {
        return;
    }
    if (state != nullptr) {
        ++state->events;
    }
    // Texts too long for a string (std::length_error) and exhausted memory
    // fail the parse like any refused document.
    try {
        handler(userData, args...);
    } catch (NBThrowable const&) {
        stopParsing(state);
    } catch (std::exception const&) {
        stopParsing(state);
    }
}

void XMLCALL onStartTag(void* userData, XML_Char const* tag, XML_Char const** attributes) {
    guarded(handleStartTag, userData, tag, attributes);
}
void XMLCALL onEndTag(void* userData, XML_Char const* tag) { guarded(handleEndTag, userData, tag); }
void XMLCALL onTagData(void* userData, XML_Char const* bytes, int length) {
    guarded(handleTagData, userData, bytes, length);
}
void XMLCALL onStartCDATA(void* userData) { guarded(handleStartCDATA, userData); }
void XMLCALL onEndCDATA(void* userData) { guarded(handleEndCDATA, userData); }
void XMLCALL onComment(void* userData, XML_Char const* text) { guarded(handleComment, userData, text); }

// One parser with its state; the parse succeeds only when every piece and
// the final call are accepted.
class ConfigParser {
public:
    static constexpr float kMaxAmplification = 100.0f;
    // Output of entity expansion below which amplification is not checked.
    static constexpr unsigned long long kAmplificationThreshold = 1024 * 1024;

    ConfigParser(bool allowDotDot, wchar_t const* caller) : m_caller(caller) {
        m_state.allowDotDot = allowDotDot;
        m_parser = XML_ParserCreate(nullptr);
        if (m_parser == nullptr) {
            return;
        }
        m_state.parser = m_parser;
        // A few hundred bytes of nested entities must not expand into
        // gigabytes: expansion beyond a small multiple of the input is refused.
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4)
        XML_SetBillionLaughsAttackProtectionMaximumAmplification(m_parser, kMaxAmplification);
        XML_SetBillionLaughsAttackProtectionActivationThreshold(m_parser, kAmplificationThreshold);
#endif
        XML_SetUserData(m_parser, &m_state);
        XML_SetElementHandler(m_parser, onStartTag, onEndTag);
        XML_SetCharacterDataHandler(m_parser, onTagData);
        XML_SetCdataSectionHandler(m_parser, onStartCDATA, onEndCDATA);
        XML_SetCommentHandler(m_parser, onComment);
    }
    ~ConfigParser() {
        if (m_parser != nullptr) {
            XML_ParserFree(m_parser);
        }
    }
    ConfigParser(ConfigParser const&) = delete;
    ConfigParser& operator=(ConfigParser const&) = delete;

    bool created() const { return m_parser != nullptr; }

    // False once the document is known to be bad.
    bool parse(char const* bytes, int length, bool last) {
        if (m_failed) {
            return false;
        }
        if (XML_Parse(m_parser, bytes, length, last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            m_failed = true;
            if (m_state.handlerFailed) {
                NBStrUtil::fprintf(stderr, L"%S XMLParse exception, pNode = %p\n", m_caller,
                                   static_cast<void*>(m_state.root.Ptr()));
            }
        }
        // The parser scans an unfinished token again with every piece, so a
        // token fed in small pieces costs the square of its length: a token
        // longer than any configuration needs is refused as it grows.
        if (m_state.events != m_eventsSeen) {
            m_eventsSeen = m_state.events;
            m_bytesWithoutEvent = 0;
        } else {
            m_bytesWithoutEvent += static_cast<unsigned long>(length);
        }
        if (!last && m_bytesWithoutEvent > NBConfig::kMaxTokenBytes) {
            m_failed = true;
        }
        return !m_failed;
    }

    NBConfigNodePtr result() const { return m_failed ? NBConfigNodePtr() : m_state.root; }

private:
    NBConfigUserData m_state;
    XML_Parser m_parser = nullptr;
    wchar_t const* m_caller;
    bool m_failed = false;
    unsigned long m_eventsSeen = 0;
    unsigned long m_bytesWithoutEvent = 0;
};

}  // namespace

NBConfigNodePtr NBConfig::processFile(NBString const& path, bool allowDotDot) {
    NBString native(path);
    NBFileUtil::nameToNative(native);
    if (native.isEmpty() || !NBFileUtil::fileExists(native)) {
        return NBConfigNodePtr();
    }
    ConfigParser parser(allowDotDot, L"NBConfig::processFile");
    if (!parser.created()) {
        return NBConfigNodePtr();
    }
    FILE* file = openConfigSource(native);
    if (file == nullptr) {
        return NBConfigNodePtr();
    }
    NBFileUtil::skipUTF8Header(file);
    char block[1024];
    bool ok = true;
    for (;;) {
        size_t const count = NBFileUtil::fread(block, 1, sizeof(block), file);
        if (count == 0) {
            break;
        }
        ok = parser.parse(block, static_cast<int>(count), false);
        if (!ok || std::feof(file) || std::ferror(file)) {
            break;
        }
    }
    bool const readError = std::ferror(file) != 0;
    NBFileUtil::fclose(file);
    if (!ok || readError || !parser.parse(nullptr, 0, true)) {
        return NBConfigNodePtr();
    }
    return parser.result();
}

NBConfigNodePtr NBConfig::processString(NBString const& xml) {
    if (xml.isEmpty()) {
        return NBConfigNodePtr();
    }
    ConfigParser parser(true, L"NBConfig::processString");
    if (!parser.created()) {
        return NBConfigNodePtr();
    }
    NBMBString const bytes = xml.toMultiByte();
    if (!parser.parse(bytes.c_str(), bytes.size(), false) || !parser.parse(nullptr, 0, true)) {
        return NBConfigNodePtr();
    }
    return parser.result();
}
