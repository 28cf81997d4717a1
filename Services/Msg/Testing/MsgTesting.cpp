// Services/Msg/Testing/MsgTesting.cpp
#include "Services/Msg/Testing/MsgTesting.h"

#include "Services/Msg/MsgPrivate.h"

void Testing::MsgReset() {
    MsgChannelResetAll();
    MsgPerfReset();
}
