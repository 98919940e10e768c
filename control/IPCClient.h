// The requesting side of the control channel: sends one request to the
// running instance and waits for its answer.  The pipe pair is the default
// (start-up, -t); the service front end switches the process to the socket.
//
// True: answer holds the whole answer text (terminator removed); its content
// is not looked at.  False: error holds the reason.  Before writing, the
// server's nodes must belong to this user or to root.  On the pipe pair a
// request waits its turn: the lock file beside the pipes is held from
// writing the request until the whole answer is read, so several askers
// at once each get their own answer.
#pragma once

#include <wx/string.h>

#include "control/IPCPaths.h"

void setIpcClientMode(bool useSocket);

bool ipcRequest(const IPCPaths& paths, const wxString& request, wxString& answer, wxString& error);
// Same, at the standard paths.
bool ipcRequest(const wxString& request, wxString& answer, wxString& error);

bool ipcRequestFifo(const IPCPaths& paths, const wxString& request, wxString& answer, wxString& error);
bool ipcRequestSocket(const IPCPaths& paths, const wxString& request, wxString& answer, wxString& error);
