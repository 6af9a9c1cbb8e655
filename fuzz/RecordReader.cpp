#include "fuzz/RecordReader.h"

bool recordreader::stripTerminator(std::wstring& line, std::wstring const& terminator) {
    size_t const size = line.size();
    if (size < terminator.size() || line.compare(size - terminator.size(), terminator.size(), terminator) != 0) {
        return false;
    }
    line.resize(size - terminator.size());
    return true;
}
