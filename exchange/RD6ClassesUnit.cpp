/*
 * Turns line numbers and serial-line codes into names and tunnel ports. A code past a table gets a
 * fixed marker instead of being used as an index.
 */
#include "RD6ClassesUnit.h"

namespace {

std::string UnknownCode(unsigned aCode)
{
    return "?" + std::to_string(aCode);
}

template <size_t N>
std::string NameOf(const std::array<std::string_view, N>& aTable, unsigned aCode)
{
    // ParityName(1) gives "even", and ParityName(7) gives "?7".
    return aCode < N ? std::string(aTable[aCode]) : UnknownCode(aCode);
}

} // namespace

std::string RemoteInterfaceName(int aRD6Interface)
{
    // The negative test comes first, so the size_t cast never turns a negative line into a huge
    // index.
    if (aRD6Interface < 0 || size_t(aRD6Interface) >= CRD6RemoteInterfaces.size())
        return "---";
    return std::string(CRD6RemoteInterfaces[size_t(aRD6Interface)]);
}

std::optional<uint16_t> RemoteInterfacePort(int aRD6Interface)
{
    if (aRD6Interface < 0 || size_t(aRD6Interface) >= C_RD6_INTERFACE_PORTS.size())
        return std::nullopt;
    return C_RD6_INTERFACE_PORTS[size_t(aRD6Interface)];
}

std::string ParityName(unsigned aCode)
{
    return NameOf(C_PARITIES, aCode);
}

std::string StopBitsName(unsigned aCode)
{
    // Code 0 gives "1", code 1 gives "2", and code 2 gives "?2".
    return aCode < CStopBits.size() ? std::to_string(CStopBits[aCode]) : UnknownCode(aCode);
}

std::string FlowControlName(unsigned aCode)
{
    return NameOf(CFlowControls, aCode);
}
