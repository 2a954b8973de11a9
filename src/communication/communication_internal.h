// Declarations shared by the client and common units.
#ifndef CMDLINK_SRC_COMMUNICATION_COMMUNICATION_INTERNAL_H
#define CMDLINK_SRC_COMMUNICATION_COMMUNICATION_INTERNAL_H

#include "checked/checked_internal.h"
#include "cmdlink/communication.h"

extern "C" {

// Hidden aliases of the exported dump and extraction, for the receive path:
// bound when the library is linked, so a program's own definitions of the
// exported names cannot take over the library's calls.
CMDLINK_HIDDEN void PrintCommunicationMessageLocal(const char *title, const CommunicationMessage *msg);
CMDLINK_HIDDEN int GetCommunicationMessageLocal(const CommunicationMessage *msg, char *buf, int bufferLen);

} // extern "C"

#endif
