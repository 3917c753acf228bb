#pragma once
// The client side of rd6d's pid file: whether the service runs and which process it is. The
// service holds an exclusive flock on the file from start-up to shut-down and writes its pid
// only once it is ready, so a file nobody locks, or an empty one, reads as "not running".
// Used by the command line (-a, -d, -r, -s) and the configurator.
#include "PosixUtilityUnit.h"

#include <sys/types.h>

#include <string>
#include <string_view>

// The pid in a pid file's text: optional leading blanks, then decimal digits and nothing else,
// a value above 1 that fits a pid. Anything else is -1.
pid_t ParsePIDText(std::string_view aText);

// The pid file opened for a probe: read-only, non-blocking (a FIFO planted at the path must
// not hang the client); closed when it cannot be opened.
TFileDescriptor OpenPIDFileForProbe(const std::string& aPIDFile);

// The pid behind the pid file open on aFile, read through that descriptor, when another process
// holds its lock; -1 when nobody does, it is no regular file, or its text is no pid. A failing
// read of the text raises Exception. Keep aFile open until the pid is used: the lock was seen
// held through it.
pid_t ReadLockedPID(const TFileDescriptor& aFile);

// The running service's pid, or -1 (OpenPIDFileForProbe, then ReadLockedPID).
pid_t GetRD6DPID(const std::string& aPIDFile);
