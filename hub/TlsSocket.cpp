/*
 * Ends a TLS stream by sending the close-notify before shutting down the sockets beneath it.
 */
#include "hub/TlsSocket.h"

#include <sys/socket.h>

void TlsSocket::shutdown() {
    session->sendCloseNotify();
    const int sessionFd = session->fd();
    const int handedIn = handedInFd.load();
    if (sessionFd >= 0) ::shutdown(sessionFd, SHUT_RDWR);
    if (handedIn >= 0 && handedIn != sessionFd) ::shutdown(handedIn, SHUT_RDWR);
}
