/* The public header compiles as C11 too, its layout assertions included. */
#include "cmdlink/communication.h"

size_t CommunicationHeaderRecordSizeFromC(void)
{
    CommunicationMessage msg = {0};
    return sizeof msg + (size_t)(msg.ret + COMM_RET_OK + DATA_SEND + TRANS_BY_FILE) * 0;
}
