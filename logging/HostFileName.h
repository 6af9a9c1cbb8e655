#pragma once

#include "core/NBString.h"

// The name that stands for a virtual host in the file system: the folder of
// its access logs and the start of its lock file's name. Distinct hosts get
// distinct names, so no host's records land in another's files: a host name
// that can be one path component as it is stays as it is (folders made
// before keep their names); in any other, each character that could not
// stand there (a separator, one that some file systems refuse, a control
// character) and '%' itself become '%' and two upper-case hex digits, as
// do the dots of a name that is all "." or "..". The empty name is "%".
// Nothing else contains a lone '%', so the escape is reversible. The folder
// and the lock file take the form of it that fits (fittingFileName), which a
// name too long for the file system gives up.
NBString hostFileName(NBString const& host);
