#pragma once
// The USB data tunnel: raw USB commands to the converter, addressed by its tech number. 0x7A
// opens (1) or closes (2) the line's tunnel; data commands 3 (RS-232) and 4 (RS-485) carry at
// most 128 bytes each; fetch commands 0x83 and 0x84 bring what the line received. Every relay
// pass fetches, so an open USB port polls the converter continuously.
#include "ByteQueueUnit.h"
#include "RelayTunnelUnit.h"

#include <array>
#include <optional>
#include <string>

class TUsbRelayTunnel : public IRelayTunnel {
public:
    static constexpr size_t CReadLimit = 2048;
    static constexpr size_t CPieceSize = 128;
    static constexpr size_t CAnswerSize = 128;
    // After a fetch that brought bytes the local program usually answers at once: its answer
    // is waited for this long before the next fetch, so it does not queue behind a fetch.
    static constexpr std::chrono::milliseconds CLocalAnswerWait {3};

    // aLine: 0 RS-232, 1 RS-485.
    TUsbRelayTunnel(std::string aTechNumber, int aLine, TRelayLog& aLog);

    bool Connect() override;
    void Disconnect() override;
    void Drop() override { FLastFetchBroughtBytes = false; }
    bool Exchange(IRelayLocalEnd& aLocal) override;
    bool Flush(IRelayLocalEnd& aLocal, bool aUp, TRelayClock::time_point aDeadline) override;
    THeldDrop DropHeld(TRelayClock::time_point aDeadline) override;
    size_t Unsent() const override { return FUpstream.Size(); }
    void Discard() override;
    bool HoldsConnection() const override { return false; }
    bool HasLine() const override { return true; }
    bool UpstreamRoom() const override { return FUpstream.Size() < CReadLimit; }
    void PlanWait(TPassWaits& aWaits, bool aFailedPass, bool aRelaying, bool aUp, bool aOutputWaits) override;
    void WaitEnded(const TPassWaits&) override {}

private:
    bool LineCommand(uint8_t aState);
    // True when bytes came.
    bool ReadLocal(IRelayLocalEnd& aLocal);
    // One fetch command into aAnswer; False when it failed. aFull: the answer was as long as
    // this converter's answers can be, so it may have left bytes behind; a shorter one emptied it.
    bool Fetch(std::array<uint8_t, CAnswerSize>& aAnswer, uint16_t& aLength, bool& aFull);
    enum class TSent { All, Stopped, Failed };
    // Until the queue is empty (All), aDeadline passes or, with aLocal, a program opened or
    // closed the port (Stopped), or a command failed.
    TSent SendPieces(std::optional<TRelayClock::time_point> aDeadline, const IRelayLocalEnd* aLocal = nullptr);
    void LogFailure(const char* aWhat);

    std::string FTechNumber;
    int FLine;
    TRelayLog& FLog;
    TByteQueue FUpstream;  // bytes from the local side the converter has not accepted yet
    bool FLastFetchBroughtBytes = false;
};
