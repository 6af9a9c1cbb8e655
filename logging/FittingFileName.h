#pragma once

#include "core/NBString.h"

// A name that one file or folder in the file system can hold: the name
// asked for when it fits (files and folders made before keep their names),
// else the start of the name, '~' and sixteen hex digits of a hash of the
// whole name. The same name gives the same form in every process, and
// distinct names distinct forms. A log's lock file takes it: a host name may
// be 253 characters long, and with "_log_mtx" after it the name would be too
// long to create; so does a host's folder, whose escaped name may be three
// times as long as the host's.
NBString fittingFileName(NBString const& name);
