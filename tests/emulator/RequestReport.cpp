/*
 * Splits request reports into fields and lays out answer reports; BuildAnswer also reports where
 * it put the checksum, if it wrote one.
 */
#include "RequestReport.h"

#include "ReportChecksum.h"

#include <algorithm>

namespace rd6emu {

std::optional<RequestFields> SplitRequest(std::span<const std::uint8_t> report)
{
    if (report.size() < RequestOverhead)
        return std::nullopt;
    RequestFields fields;
    // The address is little-endian in bytes 0-3; count is not checked against the data, which is
    // whatever lies between byte 6 and the last byte.
    fields.address = static_cast<std::uint32_t>(report[0]) | static_cast<std::uint32_t>(report[1]) << 8 |
                     static_cast<std::uint32_t>(report[2]) << 16 | static_cast<std::uint32_t>(report[3]) << 24;
    fields.code = report[4];
    fields.count = report[5];
    fields.data.assign(report.begin() + 6, report.end() - 1);
    fields.checksumOk = ReportChecksum(report.first(report.size() - 1)) == report.back();
    return fields;
}

BuiltAnswer BuildAnswer(const AnswerContent& content, bool checksumMode)
{
    BuiltAnswer built;
    Bytes& bytes = built.bytes;
    switch (content.layout) {
    case ReportLayout::Read:
        bytes = {content.status, content.lengthByte};
        bytes.insert(bytes.end(), content.payload.begin(), content.payload.end());
        if (checksumMode) {
            // The checksum covers every byte after the status byte.
            built.checksumIndex = bytes.size();
            bytes.push_back(ReportChecksum(std::span(bytes).subspan(1)));
        }
        break;
    case ReportLayout::Write:
        bytes = {content.status, content.lengthByte};
        if (checksumMode) {
            built.checksumIndex = bytes.size();
            bytes.push_back(ReportChecksum(std::span(bytes).subspan(1)));
        }
        break;
    case ReportLayout::Command: {
        // Command answers are always 128 zeroed bytes; the copy stops at A, at the payload size or
        // at the 126 bytes of room.
        bytes.assign(CommandAnswerLength, 0);
        bytes[0] = content.status;
        bytes[1] = content.lengthByte;
        std::size_t room = CommandAnswerLength - 2;
        std::copy_n(content.payload.begin(), std::min({content.payload.size(), room, std::size_t{content.lengthByte}}),
                    bytes.begin() + 2);
        // Example: A = 4 puts the checksum at index 6 over bytes 1 to 5; an A of 126 or more
        // leaves no index inside the report, so no checksum is written.
        std::size_t checksumAt = std::size_t{content.lengthByte} + 2;
        if (checksumMode && checksumAt < CommandAnswerLength) {
            built.checksumIndex = checksumAt;
            bytes[checksumAt] = ReportChecksum(std::span(bytes).subspan(1, checksumAt - 1));
        }
        break;
    }
    }
    return built;
}

}  // namespace rd6emu
