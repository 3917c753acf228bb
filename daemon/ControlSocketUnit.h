#pragma once
// The control socket server: a Unix SEQPACKET socket on which RD6L asks the service to add,
// delete and reload ports. One request per connection, one reply, then the connection closes.
#include "ControlRequestUnit.h"
#include "PosixUtilityUnit.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

// Pending connections the kernel queues; also the most one pass accepts.
constexpr int CControlSocketBacklog = 16;
// How long one pass waits for the requests of the connections it accepted, all together.
constexpr std::chrono::milliseconds CControlSocketBudget{2000};

struct TControlPeer {
    uid_t UID = static_cast<uid_t>(-1);
    pid_t PID = -1;
};

struct TControlReply {
    bool Success = true;
    std::string Message;  // error text; empty on success
};

// Carries a checked request out. An exception it raises becomes an error reply with its text.
using TControlRequestHandler = std::function<TControlReply(const TControlRequest&, const TControlPeer&)>;

class TControlSocket {
public:
    explicit TControlSocket(std::string aPath);
    ~TControlSocket();  // CloseControlSocket
    TControlSocket(const TControlSocket&) = delete;
    TControlSocket& operator=(const TControlSocket&) = delete;

    // Creates the socket and binds it at the path: a stale socket there is replaced, anything
    // else fails the bind (EADDRINUSE) untouched, and a path longer than the address holds
    // fails with ENAMETOOLONG. The file is made with mode 0660 and gets group aGroup, the access
    // group, before listening. A failure is logged at ERR and leaves the object without a socket.
    void CreateControlSocket(gid_t aGroup);
    // Serves the connections pending now (at most CControlSocketBacklog), waiting for their
    // requests within CControlSocketBudget in all. Every request received gets a reply.
    void ProceedControlSocket(const TControlRequestHandler& aHandler);
    // Closes the socket and deletes its path, only while the path still names the socket this
    // object bound.
    void CloseControlSocket();

    // The listening descriptor, readable while a connection waits; -1 when there is none.
    int Descriptor() const { return FDescriptor.Get(); }
    const std::string& Path() const { return FPath; }

private:
    void Fail(const char* aWhat, int aErrorNumber);
    void Serve(int aClient, const TControlRequestHandler& aHandler);

    std::string FPath;
    TFileDescriptor FDescriptor;
    bool FBound = false;
    dev_t FDevice = 0;
    ino_t FInode = 0;
};

// Send a reply as one message without waiting; a failed send is logged at ERR.
void SendControlSocketSuccess(int aClient, const std::string& aMessage = {});
void SendControlSocketError(int aClient, const std::string& aMessage);
