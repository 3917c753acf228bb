/*
 * Emulates the usbdevfs side of one plugged-in USB device for umockdev. Each ioctl a client
 * program makes on the device node arrives in OnIoctl on umockdev's worker thread, and HandleIoctl
 * answers it. A Connection per client, attached to the client object and mirrored in clients_
 * under clientsMutex_, holds that client's claimed interfaces and submitted URBs. Only control
 * transfers are accepted: Submit works out the result at once through EmulateControl and the
 * converter, then queues the URB with the time it may be reaped, and Reap hands back the first
 * ready one. Once the gadget is gone, every call except reap and discard fails with ENODEV.
 */
#include "UsbGadget.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <deque>
#include <optional>
#include <set>

namespace rd6emu {

namespace {

using Clock = std::chrono::steady_clock;

// Key under which each client object carries its Connection.
constexpr const char* ConnectionKey = "rd6emu-connection";
constexpr std::size_t SetupLength = 8;
// Selects the type bits of bmRequestType; 0x20 among them means a class request.
constexpr std::uint8_t RequestTypeMask = 0x60;
constexpr std::uint8_t ClassRequest = 0x20;
constexpr std::uint8_t SetReportType = 0x21;
constexpr std::uint8_t SetReport = 0x09;
constexpr std::uint8_t GetReportType = 0xA1;
constexpr std::uint8_t GetReport = 0x01;
// wValue of a HID report request: high byte 3 is the feature type, low byte 0 the report ID.
constexpr std::uint16_t FeatureReportZero = 0x0300;
constexpr unsigned InterfaceCount = 2;

// Shared by all gadgets, so every connection in the process gets a distinct id, starting at 1, by
// which the converter tells hosts apart.
std::atomic<int> lastConnectionId{0};

struct GObjectUnref {
    void operator()(UMockdevIoctlData* data) const { g_object_unref(data); }
};
using DataPtr = std::unique_ptr<UMockdevIoctlData, GObjectUnref>;

// Local copy of the client memory a pointer inside `parent` points to; null when it cannot be read.
DataPtr Resolve(UMockdevIoctlData* parent, std::size_t offset, std::size_t length)
{
    GError* error = nullptr;
    // The error is dropped; callers learn of a failure only through the null result.
    DataPtr data(umockdev_ioctl_data_resolve(parent, offset, length, &error));
    g_clear_error(&error);
    return data;
}

// The first unsigned int of the argument: the interface number of CLAIMINTERFACE, RELEASEINTERFACE and
// DISCONNECT_CLAIM alike.
std::optional<unsigned> InterfaceArgument(UMockdevIoctlClient* client)
{
    DataPtr data = Resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(unsigned));
    if (!data)
        return std::nullopt;
    unsigned interface = 0;
    // Copied rather than cast, since the resolved memory need not be aligned for unsigned.
    std::memcpy(&interface, data->data, sizeof interface);
    return interface;
}

}  // namespace

struct UsbGadget::Connection {
    struct QueuedUrb {
        UMockdevIoctlData* urb;                  // one reference, dropped when reaped
        std::optional<Clock::time_point> readyAt;  // nullopt: held until discarded
    };

    // Assigned once, when the connection is created.
    int id = ++lastConnectionId;
    std::deque<QueuedUrb> urbs;
    std::set<unsigned> claims;  // guarded by clientsMutex_ of the gadget

    // Runs when the client object frees its data; drops the reference of every URB never reaped.
    ~Connection()
    {
        for (QueuedUrb& queued : urbs)
            g_object_unref(queued.urb);
    }
};

// status and actualLength go into the URB; hold keeps it unreapable until discarded; delayMs
// postpones readiness; vanish marks the gadget gone after the submit completes.
struct UsbGadget::UrbOutcome {
    int status = 0;
    int actualLength = 0;
    bool hold = false;
    unsigned delayMs = 0;
    bool vanish = false;
};

UsbGadget::UsbGadget(std::shared_ptr<EmulatedConverter> converter, const UsbDeviceShape& shape,
                     std::function<void()> onVanish)
    : converter_(std::move(converter)), shape_(shape), onVanish_(std::move(onVanish)),
      handler_(umockdev_ioctl_base_new())
{
    // Both callbacks get this gadget as data, which lets the destructor disconnect them in one
    // call.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
    g_signal_connect(handler_, "client-connected", G_CALLBACK(OnClientConnected), this);
}

UsbGadget::~UsbGadget()
{
    // Signals go first so no new call arrives; then the weak references are dropped so
    // OnClientFinalized never reaches a destroyed gadget.
    g_signal_handlers_disconnect_by_data(handler_, this);
    for (const auto& [client, connection] : clients_)
        g_object_weak_unref(G_OBJECT(client), reinterpret_cast<GWeakNotify>(OnClientFinalized), this);
    g_object_unref(handler_);
}

int UsbGadget::OpenConnections() const
{
    std::lock_guard lock(clientsMutex_);
    int open = 0;
    for (const auto& [client, connection] : clients_)
        open += umockdev_ioctl_client_get_connected(client) ? 1 : 0;
    return open;
}

int UsbGadget::HeldClaims() const
{
    std::lock_guard lock(clientsMutex_);
    std::size_t claims = 0;
    for (const auto& [client, connection] : clients_)
        if (umockdev_ioctl_client_get_connected(client))
            claims += connection->claims.size();
    return static_cast<int>(claims);
}

// Returns TRUE for every request, since each path below completes the client itself.
int UsbGadget::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    // A converter answers on its own time, whatever the host is busy with; the relay's threads
    // run SCHED_RR when root, so on a loaded machine umockdev's thread that calls in here, left
    // at the normal policy, would answer them late. Without the privilege it stays as it is.
    thread_local bool prioritized = false;
    // Tried once per thread; the result of pthread_setschedparam is not checked.
    if (!prioritized) {
        prioritized = true;
        sched_param priority {};
        priority.sched_priority = 1;
        pthread_setschedparam(pthread_self(), SCHED_RR, &priority);
    }
    static_cast<UsbGadget*>(self)->HandleIoctl(client);
    return TRUE;
}

// Creating the Connection on connect makes the client count before its first ioctl.
void UsbGadget::OnClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    static_cast<UsbGadget*>(self)->ConnectionOf(client);
}

// Called as a client object is finalized; removing it keeps the counting methods from touching a
// freed client.
void UsbGadget::OnClientFinalized(void* self, void* client)
{
    auto* gadget = static_cast<UsbGadget*>(self);
    std::lock_guard lock(gadget->clientsMutex_);
    gadget->clients_.erase(static_cast<UMockdevIoctlClient*>(client));
}

UsbGadget::Connection& UsbGadget::ConnectionOf(UMockdevIoctlClient* client)
{
    // The client object owns its Connection and deletes it with itself; clients_ only borrows the
    // pointer.
    auto* state = static_cast<Connection*>(g_object_get_data(G_OBJECT(client), ConnectionKey));
    if (state)
        return *state;
    state = new Connection;
    g_object_set_data_full(G_OBJECT(client), ConnectionKey, state,
                           [](gpointer p) { delete static_cast<Connection*>(p); });
    g_object_weak_ref(G_OBJECT(client), reinterpret_cast<GWeakNotify>(OnClientFinalized), this);
    std::lock_guard lock(clientsMutex_);
    clients_[client] = state;
    return *state;
}

void UsbGadget::HandleIoctl(UMockdevIoctlClient* client)
{
    Connection& connection = ConnectionOf(client);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

    // Reap and discard stay allowed after the device is gone, so a client can still collect the
    // URBs it submitted.
    if (gone_ && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY &&
        request != USBDEVFS_DISCARDURB) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        DataPtr data = Resolve(arg, 0, sizeof(guint32));
        if (!data) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            break;
        }
        // REAP_AFTER_DISCONNECT matches the rule above that reaping keeps working once the device
        // is gone.
        guint32 caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                       USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        std::memcpy(data->data, &caps, sizeof caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        break;
    }
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_CLAIMINTERFACE:
        if (std::optional<unsigned> interface = InterfaceArgument(client))
            Claim(client, connection, *interface);
        else
            umockdev_ioctl_client_complete(client, -1, EFAULT);
        break;
    case USBDEVFS_RELEASEINTERFACE:
        if (std::optional<unsigned> interface = InterfaceArgument(client))
            Release(client, connection, *interface);
        else
            umockdev_ioctl_client_complete(client, -1, EFAULT);
        break;
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    // Accepted with no effect on the emulated state.
    case USBDEVFS_RESET:
        umockdev_ioctl_client_complete(client, 0, 0);
        break;
    case USBDEVFS_GETDRIVER:  // no kernel driver is bound
    case USBDEVFS_IOCTL:      // re-attaching a driver after release: there is none
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        break;
    case USBDEVFS_SUBMITURB:
        Submit(client, connection);
        break;
    case USBDEVFS_REAPURB:  // never blocks; libusb only uses the NDELAY form
    case USBDEVFS_REAPURBNDELAY:
        Reap(client, connection);
        break;
    case USBDEVFS_DISCARDURB:
        Discard(client, connection);
        break;
    default:
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        break;
    }
}

void UsbGadget::Claim(UMockdevIoctlClient* client, Connection& connection, unsigned interface)
{
    // Only interfaces 0 and 1 exist.
    if (interface >= InterfaceCount) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    // Refusals are taken one per claim from the converter; a gadget without a converter never
    // refuses.
    if (converter_ && converter_->TakeClaimRefusal()) {
        umockdev_ioctl_client_complete(client, -1, EBUSY);
        return;
    }
    {
        std::lock_guard lock(clientsMutex_);
        connection.claims.insert(interface);
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbGadget::Release(UMockdevIoctlClient* client, Connection& connection, unsigned interface)
{
    {
        std::lock_guard lock(clientsMutex_);
        // Releasing an interface this connection has not claimed fails with EINVAL.
        if (connection.claims.erase(interface) == 0) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbGadget::Submit(UMockdevIoctlClient* client, Connection& connection)
{
    DataPtr urbData = Resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_urb));
    if (!urbData) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    // Only control URBs with room for the 8-byte setup packet are taken.
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < static_cast<int>(SetupLength)) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    // The buffer stays a child of urbData: its changes reach the client when the URB is reaped.
    DataPtr buffer = Resolve(urbData.get(), offsetof(usbdevfs_urb, buffer), static_cast<std::size_t>(urb->buffer_length));
    if (!buffer) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    UrbOutcome outcome = EmulateControl(connection, buffer->data, static_cast<std::size_t>(buffer->data_len));

    // release() hands the URB reference to the queue; Reap or the Connection's destructor drops
    // it.
    Connection::QueuedUrb queued{urbData.release(), std::nullopt};
    // A held URB keeps its status untouched and has no ready time until Discard gives it one.
    if (!outcome.hold) {
        urb->status = outcome.status;
        urb->actual_length = outcome.actualLength;
        queued.readyAt = Clock::now() + std::chrono::milliseconds(outcome.delayMs);
    }
    connection.urbs.push_back(queued);
    // The submission succeeds even when the transfer fails; the failure reaches the client in the
    // URB status when reaped.
    umockdev_ioctl_client_complete(client, 0, 0);

    // gone_ is set after completing this submit, so only later calls see the device as gone;
    // onVanish_ runs on this worker thread.
    if (outcome.vanish) {
        gone_ = true;
        if (onVanish_)
            onVanish_();
    }
}

void UsbGadget::Reap(UMockdevIoctlClient* client, Connection& connection)
{
    const auto now = Clock::now();
    auto ready = std::find_if(connection.urbs.begin(), connection.urbs.end(),
                              [&](const Connection::QueuedUrb& q) { return q.readyAt && *q.readyAt <= now; });
    if (ready == connection.urbs.end()) {
        // EAGAIN while anything is queued, held URBs included; ENODEV only once gone with nothing
        // left, e.g. gone with one held URB gives EAGAIN until it is discarded and reaped.
        umockdev_ioctl_client_complete(client, -1, gone_ && connection.urbs.empty() ? ENODEV : EAGAIN);
        return;
    }
    DataPtr target = Resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*));
    if (!target) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    // Takes over the queued reference, which is dropped on return after the client's own URB
    // address has been written into its argument.
    DataPtr urbData(ready->urb);
    connection.urbs.erase(ready);
    umockdev_ioctl_data_set_ptr(target.get(), 0, urbData.get());  // *arg = the client's own URB address
    umockdev_ioctl_client_complete(client, 0, 0);
}

// The argument is the client's URB address itself. Only a URB that has not completed can be discarded;
// it then completes with -ENOENT.
void UsbGadget::Discard(UMockdevIoctlClient* client, Connection& connection)
{
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    gulong address = 0;
    // Copies no more than the argument holds.
    std::memcpy(&address, arg->data, std::min(sizeof address, static_cast<std::size_t>(arg->data_len)));
    const auto now = Clock::now();
    for (Connection::QueuedUrb& queued : connection.urbs) {
        if (queued.urb->client_addr != address)
            continue;
        // A matching URB that is already ready cannot be discarded; the loop ends and the call
        // fails with EINVAL.
        if (queued.readyAt && *queued.readyAt <= now)
            break;
        auto* urb = reinterpret_cast<usbdevfs_urb*>(queued.urb->data);
        urb->status = -ENOENT;
        urb->actual_length = 0;
        // The discarded URB becomes reapable at once, with -ENOENT.
        queued.readyAt = now;
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

UsbGadget::UrbOutcome UsbGadget::EmulateControl(Connection& connection, std::uint8_t* setup,
                                                std::size_t bufferLength)
{
    const std::uint8_t requestType = setup[0];
    const std::uint8_t request = setup[1];
    const std::uint16_t value = static_cast<std::uint16_t>(setup[2] | setup[3] << 8);
    const std::uint16_t index = static_cast<std::uint16_t>(setup[4] | setup[5] << 8);
    const std::uint16_t length = static_cast<std::uint16_t>(setup[6] | setup[7] << 8);
    std::uint8_t* data = setup + SetupLength;
    // wLength clipped to the buffer after the setup packet, e.g. wLength 64 with a 40-byte buffer
    // gives 32.
    const std::size_t dataLength = std::min<std::size_t>(length, bufferLength - SetupLength);
    const UrbOutcome stall{-EPIPE};

    // Without a converter, or with a non-HID shape, every control request stalls.
    if (!converter_ || !shape_.hid)
        return stall;
    // Class requests aimed at any interface but the HID one stall.
    if ((requestType & RequestTypeMask) == ClassRequest && index != HidInterfaceNumber)
        return stall;
    if (requestType == SetReportType && request == SetReport && value == FeatureReportZero) {
        // The report goes to the converter under this connection's id and is taken whole.
        converter_->AcceptRequest(connection.id, std::span<const std::uint8_t>(data, dataLength));
        return UrbOutcome{0, static_cast<int>(dataLength)};
    }
    if (requestType == GetReportType && request == GetReport && value == FeatureReportZero) {
        AnswerDelivery answer = converter_->ProduceAnswer(connection.id, dataLength);
        // A silent answer leaves the URB held, so it completes only when discarded.
        if (answer.silent)
            return UrbOutcome{0, 0, true};
        // The transfer fails with -ESHUTDOWN and the device vanishes after the submit completes.
        if (answer.unplug)
            return UrbOutcome{-ESHUTDOWN, 0, false, 0, true};
        // Zero-filled first, so a short answer leaves no stale bytes; actual_length reports only
        // the bytes delivered.
        std::memset(data, 0, dataLength);
        std::size_t delivered = std::min(answer.bytes.size(), dataLength);
        std::memcpy(data, answer.bytes.data(), delivered);
        return UrbOutcome{0, static_cast<int>(delivered), false, answer.delayMs};
    }
    return stall;
}

}  // namespace rd6emu
