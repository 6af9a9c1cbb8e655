#include "fuzz/RecordReader.h"

#include <algorithm>

bool recordreader::stripTerminator(std::wstring& line, std::wstring const& terminator) {
    size_t const size = line.size();
    if (size < terminator.size() || line.compare(size - terminator.size(), terminator.size(), terminator) != 0) {
        return false;
    }
    line.resize(size - terminator.size());
    return true;
}

bool recordreader::split(std::wstring const& line, wchar_t delimiter, bool quoting, std::vector<std::wstring>& fields) {
    fields.clear();
    size_t at = 0;
    for (;;) {
        std::wstring field;
        if (quoting && at < line.size() && line[at] == L'"') {
            bool closed = false;
            for (++at; at < line.size() && !closed; ++at) {
                if (line[at] == L'\\' && at + 1 < line.size()) {
                    field += line[++at];
                } else if (line[at] == L'"') {
                    closed = true;
                } else {
                    field += line[at];
                }
            }
            if (!closed || (at < line.size() && line[at] != delimiter)) {
                return false;
            }
        } else {
            size_t const end = std::min(line.find(delimiter, at), line.size());
            field = line.substr(at, end - at);
            at = end;
        }
        fields.push_back(field);
        if (at == line.size()) {
            return true;
        }
        ++at;
    }
}
