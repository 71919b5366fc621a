// The files a process has open, as /proc/PID/fd shows them: who has a terminal open
// (the boards) and which device a lock's holder has open (the port locks).
#pragma once

#include <functional>
#include <sys/stat.h>

namespace quorvel::platform {

// Calls each with the name of every descriptor process pid has open (its number, as
// in /proc/PID/fd) and what stat finds through it (the node it was opened as,
// whatever its name now), until each returns false; descriptors stat cannot follow
// are left out. False when the process's descriptors cannot be read (it has ended,
// or it is not this user's to look at).
bool ForEachOpenFile(long pid, const std::function<bool(const char *name, const struct stat &info)> &each);

} // namespace quorvel::platform
