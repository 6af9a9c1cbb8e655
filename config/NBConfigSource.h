#pragma once

#include <cstdio>

#include "core/NBString.h"

// Opens a configuration file for reading. A pipe (a FIFO, or a shell's
// /dev/fd/N) gives what its writers send, but its opening never waits for a
// writer to appear: one that has none reads as empty. Null for a directory,
// or when the file cannot be opened.
FILE* openConfigSource(NBString const& path);
