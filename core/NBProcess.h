#pragma once

// Child processes and the clean-up of process files that dead processes left
// in the temporary directory.

// Starts program (a path; no search) with the arguments text split at blanks;
// a piece enclosed in one pair of double quotes loses them (quotes do not
// protect blanks). The child's process id, 0 when it could not be started.
// The program and the arguments reach the child as the system's bytes
// (NBSystemPath), so names that are not UTF-8 keep theirs; a text without a
// byte form starts nothing. The child inherits the environment; nobody waits
// for it unless nbIsProcessAlive collects it. The bool is not used.
int nbCreateProcess(wchar_t const* program, wchar_t const* arguments, bool unused = false);

// SIGKILL to a pid above 0; true when the signal was sent.
bool nbKillProcess(int const& pid);

// Whether the process exists (a process of another user counts too). A child
// of this process that has ended is collected; its exit status (or 128 + the
// signal that ended it) is then stored in exitCode, which is 0 otherwise.
bool nbIsProcessAlive(int const& pid, unsigned* exitCode);

// Removes the "__KRS_<name><kind>.<pid>" files of the temporary directory
// whose kind is "mtx" or "cnd" (a condition's semaphore with it): with pid 0,
// those whose owner is gone (or all of them with force); with a pid above 0,
// those of that owner; with a negative pid, none.
void nbCleanupProcessFiles(int const& pid, bool force);
