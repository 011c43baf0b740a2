// The server checks that precede the client's calls.
#pragma once

namespace svclient {

// The server's liveness: on the NT family the service mailslot takes a 4-byte message (or is held
// open exclusively by another writer); on Windows 9x the server program's window exists. A failed
// check writes one trace line. The platform is the one ensureServerRuns found.
bool serverAlive();

// Makes sure the server runs: on the NT family the service "SvService" is queried up to four
// times and started at the last; on Windows 9x the server program's window is asked to start,
// the program being started first when its window cannot be found. False when neither the
// service nor the program can be reached. Reads the system's version and keeps its platform
// for the liveness checks that follow.
bool ensureServerRuns();

}  // namespace svclient
