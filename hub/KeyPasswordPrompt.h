// Asks for the password of an encrypted client-certificate key.
//
// TCPTransport calls the installed prompt from the thread that loads the key
// (a connect thread or the TLS listener's thread) and blocks until it
// answers.  The application installs one that posts the GetPassword thread
// event and waits for the main thread's dialog; one that has nobody to ask
// (daemon mode) answers "" at once.  With no prompt installed every request
// is answered "" at once, so an encrypted key then loads only with a password
// remembered from an earlier successful load.
#pragma once

#include <wx/string.h>

class KeyPasswordPrompt {
public:
    virtual ~KeyPasswordPrompt() = default;

    // `promptKey` is the language key of the question ("GET_SSL_PASSWORD").
    // Returns the text entered, or "" for no password (cancelled, nobody to
    // ask).  Must return in bounded time once the program is stopping.
    virtual wxString askKeyPassword(const wxString& promptKey) = 0;
};
