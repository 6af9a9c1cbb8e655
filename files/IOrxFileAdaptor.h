#pragma once

// The file plug-in's adaptor interface. Only what the file-I/O layer names
// itself lives here so far: what a removal removes.
class IOrxFileAdaptor {
public:
    enum RemoveFlags {
        REMOVE_FILE = 0,
        REMOVE_DIR = 1,
        REMOVE_DIR_RECURSIVE = 3
    };
};
