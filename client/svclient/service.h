// The server checks that precede the client's calls.
#pragma once

namespace svclient {

// The server's liveness: on the NT family the service mailslot takes a 4-byte message (or is held
// open exclusively by another writer); on Windows 9x the server program's window exists. A failed
// check writes one trace line.
bool serverAlive();

}  // namespace svclient
