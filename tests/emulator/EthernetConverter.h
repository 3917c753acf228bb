#pragma once
// What an emulated converter hands its Ethernet ways in (UDP, TCP) for one request: the answer
// bytes with the converter's faults applied, and how to deliver them.

#include "EmulatorBytes.h"

namespace rd6emu {

enum class EthernetSender {
    Own,           // the converter's own address and port
    OtherPort,     // its address, another port
    OtherAddress,  // another address, port 1337
};

struct EthernetDelivery {
    Bytes bytes;                   // the answer as it goes on the wire
    bool silent = false;           // send nothing
    bool drop = false;             // TCP: close the connection instead of answering (UDP: nothing)
    bool reset = false;            // with drop: reset the connection rather than close it
    unsigned delayMs = 0;          // send this late
    unsigned copies = 1;           // the same answer this many times
    unsigned pieceSize = 0;        // TCP: in pieces of this many bytes, apart in time (0: whole)
    EthernetSender sender = EthernetSender::Own;
    bool impostorFirst = false;    // a forged answer from another port goes out first
};

// The answer bytes an impostor sends: the genuine ones with the data inverted.
Bytes ForgedAnswer(const Bytes& genuine);

}  // namespace rd6emu
