/*
 * Maps plain socket sends and their errno values to results mbed TLS understands, and its error
 * codes to text.
 */
#include "hub/TlsSupport.h"

#include <sys/socket.h>

#include <cerrno>

#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

int tlsSendWithoutSignal(void* netContext, const unsigned char* buffer, size_t length) {
    const int fd = static_cast<mbedtls_net_context*>(netContext)->fd;
    if (fd < 0) return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    const ssize_t r = ::send(fd, buffer, length, MSG_NOSIGNAL);
    if (r >= 0) return static_cast<int>(r);
    // WANT_WRITE means "call again": a full socket buffer or an interrupting signal must not end
    // the session.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_WRITE;
    if (errno == EPIPE || errno == ECONNRESET) return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_SEND_FAILED;
}

std::string tlsErrorText(int code) {
    char buf[255] = {};
    mbedtls_strerror(code, buf, sizeof buf);
    return buf;
}
