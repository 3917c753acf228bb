/*
 * Builds the record that parsing the emulator's configuration image must produce, and compares two
 * such records over their raw bytes. Fields not set here keep whatever TRD6Config's construction
 * gives them, and a parsed record must match those too.
 */
#pragma once
// The record the emulator's configuration image stands for, field by field, as its comments
// give it: what Parse must make of that image.
#include "TRD6ConfigUnit.h"

#include <cstring>

inline TRD6Config EmulatorImageConfig()
{
    TRD6Config config;
    config.FSerialNumber = {'1', '2', '3', '4', '5', '6', '7', '8'};
    config.IP = 0xC0A801F0;    // 192.168.1.240
    config.Mask = 0xFFFFFF00;  // 255.255.255.0
    config.Gate = 0xC0A80101;  // 192.168.1.1
    config.MAC = {0x0A, 0x0B, 0x0C};
    config.DHCP = 1;
    config.RS232BufferSize = 1024;
    config.RS232TxTimeout = 50;
    config.RS232Speed = 115200;
    config.RS232Parity = 2;
    config.RS232Stop = 1;
    config.RS232FlowControl = 1;
    config.RS232Delimiter1Use = 1;
    config.RS232Delimiter1 = 0x0D;
    config.RS232Delimiter2Use = 1;
    config.RS232Delimiter2 = 0x0A;
    config.RS485BufferSize = 512;
    config.RS485TxTimeout = 20;
    config.RS485Speed = 9600;
    config.RS485Parity = 1;
    config.RS485Stop = 1;
    config.RS485Delimiter1Use = 1;
    config.RS485Delimiter1 = 0x03;
    config.RS485Delimiter2Use = 1;
    config.RS485Delimiter2 = 0x04;
    return config;
}

inline bool SameConfig(const TRD6Config& aLeft, const TRD6Config& aRight)
{
    // Every byte of the two records is compared, so any field that differs, whether set here or
    // not, makes the configurations unequal.
    return std::memcmp(&aLeft, &aRight, sizeof(TRD6Config)) == 0;
}
