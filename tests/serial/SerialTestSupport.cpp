/*
 * Implements the serial test helpers over the emulator's text control channel. The fixture's
 * constructor learns each line's pseudo-terminal path, and journal replies are parsed into
 * TSerialRecord values. Device images are derived from the key alone, so a test can compute what a
 * read should return. Request frames carry the emulator's own checksum, and the loopback address
 * and port are hashed from the running test's name.
 */
#include "SerialTestSupport.h"

#include "Cp1251Codec.h"
#include "SerialFrame.h"

#include <sstream>

namespace {

// 32-bit FNV-1a over the salt followed by Suite.Test. Outside a running test only the salt is
// hashed, and the two salts give address and port separate hashes.
uint32_t TestNameHash(const std::string& aSalt)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = aSalt;
    if (info != nullptr)
        name += std::string(info->test_suite_name()) + "." + info->name();
    uint32_t hash = 2166136261u;
    for (unsigned char c : name)
        hash = (hash ^ c) * 16777619u;
    return hash;
}

std::string TextOfHex(const std::string& aHex)
{
    std::string text;
    // Reads two hex digits per byte; a trailing odd digit is dropped, and stoi throws on a pair
    // that is not hex.
    for (size_t i = 0; i + 1 < aHex.size(); i += 2)
        text.push_back(static_cast<char>(std::stoi(aHex.substr(i, 2), nullptr, 16)));
    return text;
}

TSerialRecord ParseRecord(const std::string& aLine)
{
    TSerialRecord record;
    std::istringstream words(aLine);
    std::string word;
    // Words are key=value and unknown keys are ignored. A word without '=' leaves an empty value,
    // which makes the numeric keys throw std::invalid_argument.
    while (words >> word) {
        const size_t equals = word.find('=');
        const std::string key = word.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
        if (key == "seq")
            record.Sequence = std::stoull(value);
        else if (key == "kind")
            record.Kind = value;
        else if (key == "dev")
            record.Device = value;
        else if (key == "channel")
            record.Channel = static_cast<unsigned>(std::stoul(value));
        else if (key == "req")
            record.Request = TextOfHex(value);
        else if (key == "ans")
            record.Answer = TextOfHex(value);
        else if (key == "fault")
            record.Fault = value;
        else if (key == "signal")
            record.Signal = value;
        else if (key == "level")
            record.Level = std::stoi(value);
    }
    return record;
}

}  // namespace

std::string DeviceIDText(const std::string& aKey)
{
    if (aKey == CUSBDevice)
        return "РД-6 r1.004 12345678 PID=1015";
    if (aKey == CUSBTunnel)
        return "Туннель r1.004 55550001 PID=1015";
    return "Прибор " + aKey + " r1.001";
}

std::string DeviceIDBytes(const std::string& aKey)
{
    const rd6emu::Bytes bytes = rd6emu::EncodeCp1251(DeviceIDText(aKey));
    return std::string(bytes.begin(), bytes.end());
}

std::string RequestFrame(const std::string& aText)
{
    return aText + rd6emu::SerialChecksum(aText);
}

SerialEmulatorTest::SerialEmulatorTest()
{
    // Only replies of the form "line <name> <path>" are kept. LinePath uses at(), so asking for a
    // line the emulator did not list throws std::out_of_range.
    for (const std::string& line : Emulator.Send("serial lines")) {
        std::istringstream words(line);
        std::string word, name, path;
        if (words >> word >> name >> path && word == "line")
            FLinePaths[name] = path;
    }
}

std::vector<TSerialRecord> SerialEmulatorTest::Journal(const std::string& aLine)
{
    std::vector<TSerialRecord> records;
    for (const std::string& line : Emulator.Send("serial journal " + aLine))
        if (line.starts_with("seq="))
            records.push_back(ParseRecord(line));
    return records;
}

std::vector<std::string> SerialEmulatorTest::Frames(const std::string& aLine)
{
    std::vector<std::string> frames;
    for (const TSerialRecord& record : Journal(aLine))
        if (record.Kind == "frame")
            frames.push_back(record.Request);
    return frames;
}

void SerialEmulatorTest::ClearJournal(const std::string& aLine)
{
    Emulator.Send("serial journal clear " + aLine);
}

std::vector<uint8_t> SerialEmulatorTest::ImageOf(const std::string& aKey)
{
    std::vector<uint8_t> image(64);
    // Seeds with FNV-1a of the key, then steps a linear congruential generator and keeps the top
    // byte of each state, since the low bits of such a generator repeat with short periods.
    uint32_t state = 2166136261u;
    for (unsigned char c : aKey)
        state = (state ^ c) * 16777619u;
    for (auto& byte : image) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return image;
}

std::vector<uint8_t> SerialEmulatorTest::GiveImage(const std::string& aKey)
{
    const std::vector<uint8_t> image = ImageOf(aKey);
    Emulator.WriteMemory(aKey, "R", 0, image);
    return image;
}

TExchangeInterface SerialEmulatorTest::SerialLink(int32_t aKind, const std::string& aLine, uint16_t aAddress) const
{
    TExchangeInterface link;
    link.FInterface = aKind;
    link.FCOMPort = LinePath(aLine);
    link.FCOMSpeed = CSerialSpeed;
    link.FCOMAddress = aAddress;
    // Every link names the tunnel as its tech number, and tests that need another overwrite it.
    link.FTechNumber = CUSBTunnel;
    return link;
}

std::string TestLoopbackAddress()
{
    const uint32_t hash = TestNameHash("serial");
    // A second octet of 1..254 keeps the address off 127.0.x.x. The third octet runs 0..255, and
    // the last, 2..254, skips 0, 1 and 255.
    return "127." + std::to_string(1 + hash % 254) + "." + std::to_string((hash >> 8) & 0xFF) + "." +
           std::to_string(2 + (hash >> 16) % 253);
}

uint16_t TestTCPPort()
{
    // Ports fall in 20000..49999.
    return static_cast<uint16_t>(20000 + TestNameHash("serialport") % 30000);
}
