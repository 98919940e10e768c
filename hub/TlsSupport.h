// mbed TLS helpers of the client's TLS session.
#pragma once

#include <cstddef>
#include <string>

// The send callback for mbedtls_ssl_set_bio over an mbedtls_net_context:
// mbedtls_net_send with MSG_NOSIGNAL, so a peer that has gone away ends the
// write with an error, never with a SIGPIPE for the whole process.
int tlsSendWithoutSignal(void* netContext, const unsigned char* buffer, size_t length);

// mbed TLS's text for one of its error codes.
std::string tlsErrorText(int code);
