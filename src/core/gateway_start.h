// The gateway's start-up, its row's in the adapter table: the set-up packet
// and the board's boot time, exactly as the gateway was made to be spoken
// to, then its firmware's framed mode when the mode asks for it and the
// gateway answers the probe for it (made of packets alone: any other
// gateway sees nothing new). In the fast mode the framed mode is required
// (a gateway that answers FF FF twice is refused; a probe garbled twice
// goes on in the packets, saying so in slower_because). When auto is
// looking, the board's boot is waited for, then one reset and one read
// byte, which only a gateway answers with one byte and nothing else.
#pragma once
#include "core/adapter_table.h"
#include "core/serial_link.h"

namespace corvalen {

BusResult<BusConnection> StartGatewayAdapter(Connection& connection, AdapterStartUp& start_up);

// Whether what is on `link` answers a gateway's bus reset, which no gateway
// does: it echoes what it is sent (a passive adapter, a loop-back).
bool AnswersAGatewayReset(SerialLink& link);

}  // namespace corvalen
