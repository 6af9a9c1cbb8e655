#pragma once

#include "core/NBString.h"

// The name of a log's lock file in the temporary directory: the name asked
// for when the file system can hold it (lock files made before keep their
// names), else one that it can: the start of the name, '~' and sixteen hex
// digits of a hash of the whole name. A host name may be 253 characters long,
// and with "_log_mtx" after it the name would be too long to create.
NBString lockFileName(NBString const& name);
