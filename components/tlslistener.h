// Setting up the socket component's encrypted listener from the servers'
// settings (SocketArray::ListenEncrypted is the listener itself). These
// write no log: they say what became of the listener, and the server that
// asked turns that into its own lines.
#pragma once

#include <cstdint>
#include <string>

#include "components/socketarray.h"

namespace ravenpost {

struct TlsOutcome {
  enum class Kind {
    Unset,        // neither file set: no encrypted listener
    Unchanged,    // a reload that changed no setting and no file
    Listening,    // listens on sockets.EncryptedPort(), with the files read now
    NotStarted,   // nothing listens; `why`
    Stopped,      // both files unset on a reload: the listener is gone
    NotReloaded,  // the files do not load; the ones read before stay in use
  };
  Kind kind = Kind::Unset;
  std::string why;
};

// Nothing when neither file is set; otherwise it listens. The plain
// listener goes on either way.
TlsOutcome StartTlsListener(SocketArray& sockets, std::uint16_t port, const std::string& certificateChainFile,
                            const std::string& keyFile);
// After a reload of the settings: set up again when a setting or either
// file changed (a renewed certificate is taken without a restart).
TlsOutcome ReloadTlsListener(SocketArray& sockets, std::uint16_t port, const std::string& certificateChainFile,
                             const std::string& keyFile);

}  // namespace ravenpost
