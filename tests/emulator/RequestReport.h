#pragma once
// Request and answer reports of the converter's USB HID exchange.
//
// Requests (checksum always present, over every byte before it):
//   read    7 bytes:     address(4 LE) code count checksum
//   write   N + 7 bytes: address(4 LE) code N data(N) checksum        (N > 0)
//   command D + 7 bytes: address field(4) code D data(D) checksum     (code in the command table)
// Answers (the checksum byte only in checksum mode):
//   read    N + 2 (+1):  status L data(N) checksum(1..N+1)
//   write   2 (+1):      status x checksum(1)
//   command 128:         status A answer(A) checksum(1..A+1) padding

#include "EmulatorBytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace rd6emu {

enum class ReportLayout { Read, Write, Command };

constexpr std::size_t CommandAnswerLength = 128;
constexpr std::size_t RequestOverhead = 7;  // address, code, count, checksum

struct RequestFields {
    std::uint32_t address = 0;
    std::uint8_t code = 0;
    std::uint8_t count = 0;   // byte 5
    Bytes data;               // bytes 6 .. end-1
    bool checksumOk = false;
};

// Splits a request report of at least 7 bytes; nullopt when it is shorter.
std::optional<RequestFields> SplitRequest(std::span<const std::uint8_t> report);

struct AnswerContent {
    ReportLayout layout = ReportLayout::Write;
    std::uint8_t status = 0;
    std::uint8_t lengthByte = 0;  // L, x or A
    Bytes payload;                // read data or command answer
};

struct BuiltAnswer {
    Bytes bytes;
    std::optional<std::size_t> checksumIndex;
};

// A command answer whose A leaves no room for the checksum inside the report gets none.
BuiltAnswer BuildAnswer(const AnswerContent& content, bool checksumMode);

}  // namespace rd6emu
