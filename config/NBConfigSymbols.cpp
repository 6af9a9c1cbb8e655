#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "config/NBConfig.h"
#include "config/NBConfigSource.h"
#include "core/NBAutoLock.h"
#include "core/NBLocaleString.h"
#include "files/NBFileUtil.h"

using orx::util::NBFileUtil;

std::map<NBString, NBString> NBConfig::m_symbols;

namespace {

// The old table is left unread and never freed.
void forgetSymbolsInForkedChild(void*) { new (&NBConfig::m_symbols) std::map<NBString, NBString>(); }

NBString lookupSymbol(NBString const& name) {
    NBAutoLock lock(NBConfig::m_mutex);
    std::map<NBString, NBString>::const_iterator it = NBConfig::m_symbols.find(name);
    return it == NBConfig::m_symbols.end() ? NBString() : it->second;
}

NBString lookupEnvironment(NBString const& name) {
    NBMBString const utf8 = name.toMultiByte();
    char const* value = std::getenv(utf8.c_str());
    return value ? NBLocaleString(value).toNBString() : NBString();
}

// One line of any length, without its line end; false at the end of the
// file or on a read error with nothing read. A zero byte ends the line's
// text but not the line, so what follows it cannot run into the next line.
// A line longer than any text can hold is read to its end but kept empty,
// with overlong set: it must neither fill memory nor become a symbol.
bool readLine(FILE* file, std::string& line, bool& overlong) {
    line.clear();
    overlong = false;
    bool readAny = false;
    bool textEnded = false;
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        readAny = true;
        if (c == '\n') {
            break;
        }
        textEnded = textEnded || c == 0 || overlong;
        if (!textEnded) {
            line += static_cast<char>(c);
        }
        if (line.size() > NBConfig::kMaxTextBytes) {
            overlong = true;
            line.clear();
        }
    }
    return readAny;
}

void storeKeyValueLine(NBString line) {
    line.trim();
    if (line.isEmpty() || line.charAt(0) == L'#') {
        return;
    }
    int const equals = line.indexOf(L'=', 0);
    if (equals < 0) {
        return;
    }
    NBString key = line.substring(equals);
    key.trim();
    if (key.isEmpty()) {
        return;
    }
    NBString value = line.substring(equals + 1, -1);
    value.trim();
    if (value.length() >= 2 && value.charAt(0) == L'"' && value.charAt(value.length() - 1) == L'"') {
        value = value.substring(1, value.length() - 2);
        if (value.isEmpty()) {
            return;
        }
    }
    NBConfig::setSymbol(key, NBConfig::doSubstitution(value));
}

NBString resolveInConfigDir(NBString const& configDir, NBString const& name) {
    NBString path;
    if (!NBFileUtil::resolvePath(configDir, name, path, false, false)) {
        return NBString();
    }
    NBFileUtil::nameToNative(path);
    return path;
}

}  // namespace

ForkSafeMutex NBConfig::m_mutex(true, &forgetSymbolsInForkedChild);

void NBConfig::setSymbol(NBString const& name, NBString const& value) {
    NBAutoLock lock(m_mutex);
    m_symbols[name] = value;
}

// A text whose symbols would make it longer than any string can hold stays
// as written: it neither grows without bound nor becomes a cut-off value.
NBString NBConfig::doSubstitution(NBString const& text) {
    std::wstring::size_type const longest = NBStringPool::MAX_LENGTH;
    wchar_t const* chars = text.c_str();
    std::wstring const whole(chars, text.length());
    if (whole.find(L"${") == std::wstring::npos) {
        return text;
    }
    std::wstring result;
    std::wstring::size_type rest = 0;
    for (;;) {
        std::wstring::size_type const open = whole.find(L"${", rest);
        std::wstring::size_type const close = open == std::wstring::npos ? open : whole.find(L'}', open);
        if (close == std::wstring::npos) {
            result.append(whole, rest, std::wstring::npos);
            break;
        }
        result.append(whole, rest, open - rest);
        std::wstring const name = whole.substr(open + 2, close - open - 2);
        NBString value;
        if (name.size() >= 3 && name.front() == L'%' && name.back() == L'%') {
            value = lookupEnvironment(NBString(name.c_str() + 1, static_cast<long>(name.size() - 2)));
        } else {
            value = lookupSymbol(NBString(name.c_str(), static_cast<long>(name.size())));
        }
        if (result.size() + static_cast<std::wstring::size_type>(value.length()) > longest) {
            return text;
        }
        result.append(value.c_str(), value.length());
        rest = close + 1;
    }
    if (result.size() > longest) {
        return text;
    }
    return NBString(result.c_str(), static_cast<long>(result.size()));
}

// A name ends at the first '}', as in doSubstitution: a text with more after
// that is several forms, or a form and text, and no single symbol.
NBString NBConfig::getSubstitution(NBString const& text) {
    int const length = text.length();
    if (length < 4 || text.indexOf(L"${", 0) != 0 || text.indexOf(L'}', 2) != length - 1) {
        return text;
    }
    return lookupSymbol(text.substring(2, length - 3));
}

void NBConfig::parseKey(NBString const& key, NBString& tag, NBString& name) {
    int const colon = key.indexOf(L':', 0);
    if (colon < 0) {
        tag = key;
        name = NBString();
        return;
    }
    tag = key.substring(colon);
    name = key.substring(colon + 1, -1);
}

bool NBConfig::processKeyValueFile(NBString const& path) {
    FILE* file = openConfigSource(path);
    if (file == nullptr) {
        return false;
    }
    NBFileUtil::skipUTF8Header(file);
    std::string line;
    bool overlong = false;
    while (readLine(file, line, overlong)) {
        if (!overlong) {
            storeKeyValueLine(NBString(line.c_str(), static_cast<long>(line.size())));
        }
    }
    NBFileUtil::fclose(file);
    return true;
}

bool NBConfig::initialize(NBString const& configDir) {
    NBAutoLock lock(m_mutex);
    m_symbols.clear();
    NBString root = NBFileUtil::getCurDir();
    if (!root.isEmpty() && NBFileUtil::isDirSep(root.charAt(root.length() - 1))) {
        root = root.substring(root.length() - 1);
    }
    m_symbols[NBString(L"ROOT")] = root;
    m_symbols[NBString(L"CONF")] = configDir;

    NBString const keyValuePath = resolveInConfigDir(configDir, NBString(L"zul.ini"));
    if (!keyValuePath.isEmpty() && NBFileUtil::fileExists(keyValuePath)) {
        processKeyValueFile(keyValuePath);
    }

    NBString const symbolPath = resolveInConfigDir(configDir, NBString(L"Substitution.xml"));
    if (symbolPath.isEmpty() || !NBFileUtil::fileExists(symbolPath)) {
        return true;
    }
    NBConfigNodePtr symbols = processFile(symbolPath, true);
    if (!symbols) {
        return false;
    }
    // Symbols cannot use one another: their texts were substituted before
    // any of them was defined.
    NBConfigNodePtr const definitions = NB_CONFIG_FIND_NODE(symbols, NBString(L"Symbols"));
    if (definitions) {
        for (NBConfigNode* definition : definitions->getChildren()) {
            if (definition->isLeaf()) {
                m_symbols[definition->getName()] = doSubstitution(definition->getData(false));
            }
        }
    }

    NBConfigNodePtr const reread = processFile(symbolPath, true);
    for (NBConfigNode* entry : NB_CONFIG_GET_NODES(reread, NBString(L"KeyValueFile"))) {
        NBString name = entry->getData(false);
        name.trim();
        if (name.isEmpty()) {
            continue;
        }
        NBFileUtil::nameToNative(name);
        NBString path = name;
        if (!NBFileUtil::isAbsolutePath(name) && !NBFileUtil::resolvePath(configDir, name, path, false, false)) {
            continue;
        }
        if (NBFileUtil::fileExists(path)) {
            processKeyValueFile(path);
        }
    }
    return true;
}
