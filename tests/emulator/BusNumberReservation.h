#pragma once
// A USB bus number for one rd6emu run. Lock names of the product contain bus and address, so runs side
// by side must not share a bus: each run holds an flock on /tmp/rd6emu-bus-NNN.lock for its lifetime,
// starting the search at a number derived from its pid.

#include <optional>

namespace rd6emu {

class BusNumberReservation {
public:
    // requested: use that number and reserve nothing. Otherwise the first free one of 1..255 from
    // getpid() on; when every lock is taken or cannot be opened, that start number unreserved.
    explicit BusNumberReservation(std::optional<int> requested);
    ~BusNumberReservation();
    BusNumberReservation(const BusNumberReservation&) = delete;
    BusNumberReservation& operator=(const BusNumberReservation&) = delete;

    int Number() const { return number_; }

private:
    int number_ = 0;
    int lockFd_ = -1;
};

}  // namespace rd6emu
