#pragma once

#include "core/NBString.h"

// The name that stands for a virtual host in the file system: the folder of
// its access logs and the start of its lock file's name. Distinct hosts get
// distinct names, so no host's records land in another's files: a host name
// that can be one path component as it is stays as it is (folders made
// before keep their names); in any other, each character that could not
// stand there (a separator, one that some file systems refuse, a control
// character, a wide value that no bytes of a name stand for: a surrogate, a
// value above U+10FFFF or below zero) and '%' itself become '%' and two
// upper-case hex digits per byte of the character's UTF-8 form, as do the
// dots of a name that is all "." or "..". The UTF-8 form is stretched, as it
// once was, to every value of 31 bits, and a negative value is the byte 0xFE
// and six bytes of six bits each, so that a run of escapes reads one way. A
// stand-in for a byte that is not UTF-8 (NBSystemPath) is that byte in the
// name, unless bytes of the name would then read back as other characters:
// then each such stand-in is escaped as a surrogate. The empty name is "%".
// Nothing else contains a lone '%', so the escape is reversible. The folder
// and the lock file take the form of it that fits (fittingFileName), which a
// name too long for the file system gives up.
NBString hostFileName(NBString const& host);
