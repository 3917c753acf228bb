/*
 * Drives one tunnel or raw-echo connection for TcpWayIn's poll loop: Events and NextWake say what
 * to wait for, OnReadable takes the host's bytes and Pump sends. With a line, host bytes are
 * unframed by the reader and handed to the line, and Refill frames the line's bytes into outgoing_
 * according to its send style. Without a line, the session echoes what it reads. outgoing_ and
 * sent_ hold the current batch and how much of it went out; a new batch is taken only once the
 * last one is fully sent.
 */
#include "TunnelSession.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace rd6emu {

namespace {

constexpr auto PieceGap = std::chrono::milliseconds(5);
// Both the read size and the most a line gives per hostile-length refill.
constexpr std::size_t RawChunk = 65536;
// The largest 32-bit length, announced in a header whose frame never ends.
constexpr std::uint32_t HostileLength = 0xFFFFFFFFu;

}  // namespace

TunnelSession::TunnelSession(ConverterLine* line, int socket, const std::string& peer) : line_(line), socket_(socket)
{
    if (line_) {
        session_ = line_->BeginConnection(peer);
        // Seeded so only drop requests made after the connection began close it.
        dropsSeen_ = line_->DropRequests();
    }
}

TunnelSession::~TunnelSession()
{
    if (line_)
        line_->EndConnection(session_);
}

short TunnelSession::Events() const
{
    short events = 0;
    // A raw echo whose peer does not read stops reading too, as a real echo would.
    const bool backlog = !line_ && outgoing_.size() - sent_ > 16 * RawChunk;
    if (line_ ? !line_->StopsReading() : !backlog)
        events |= POLLIN;
    if (sent_ < outgoing_.size() && Clock::now() >= nextPiece_)
        events |= POLLOUT;
    return events;
}

std::optional<TunnelSession::Clock::time_point> TunnelSession::NextWake() const
{
    std::optional<Clock::time_point> wake;
    // While pieces are spaced out, the poll loop wakes for the next one.
    if (sent_ < outgoing_.size() && nextPiece_ > Clock::now())
        wake = nextPiece_;
    if (line_ && sent_ >= outgoing_.size())
        if (auto due = line_->NextScriptDue(); due && (!wake || *due < *wake))
            wake = due;
    return wake;
}

int TunnelSession::LineBytesHandle() const
{
    // A handle only while the batch is sent, since Pump refills only then.
    return line_ && sent_ >= outgoing_.size() ? line_->HeldHandle() : -1;
}

TunnelSession::Outcome TunnelSession::OnReadable()
{
    if (line_ && line_->StopsReading())
        return Outcome::Keep;
    std::uint8_t buffer[RawChunk];
    const ssize_t got = recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0)
        return Outcome::Close;
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Outcome::Keep : Outcome::Close;
    const std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(got));
    if (!line_) {
        // The echo compacts its buffer, dropping the part already sent.
        outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(sent_));
        sent_ = 0;
        outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
        return Outcome::Keep;
    }
    Bytes payload;
    std::vector<std::uint32_t> frames;
    // Frame sizes are recorded even when a call completes no payload, such as a lone keep-alive.
    reader_.Take(bytes, payload, frames);
    line_->RecordFrames(session_, frames);
    if (!payload.empty())
        line_->FromHost(session_, payload);
    return Outcome::Keep;
}

// Takes the next bytes for the host into outgoing_, framed; false when there are none.
bool TunnelSession::Refill()
{
    outgoing_.clear();
    sent_ = 0;
    pieceEnd_ = 0;
    if (!line_)
        return false;
    const LineSendStyle style = line_->SendStyle();
    if (style.hostileLength) {
        // One frame that never ends: everything after the header is its payload.
        if (!hostileHeaderSent_) {
            // The header goes out once per session; later refills carry only payload.
            hostileHeaderSent_ = true;
            outgoing_ = TunnelHeader(HostileLength);
        }
        const Bytes bytes = line_->ToHost(session_, RawChunk);
        outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
        return !outgoing_.empty();
    }
    for (unsigned frame = 0; frame < style.coalesce; ++frame) {
        const Bytes payload = line_->ToHost(session_, style.frameSize);
        if (payload.empty())
            break;
        const Bytes framed = TunnelFrame(payload);
        outgoing_.insert(outgoing_.end(), framed.begin(), framed.end());
        // frames_ counts across refills, so with keepAliveEvery 3 a keep-alive follows every third
        // frame of the session.
        if (style.keepAliveEvery != 0 && ++frames_ % style.keepAliveEvery == 0) {
            const Bytes keepAlive = TunnelHeader(0);
            outgoing_.insert(outgoing_.end(), keepAlive.begin(), keepAlive.end());
        }
    }
    return !outgoing_.empty();
}

TunnelSession::Outcome TunnelSession::Pump(Clock::time_point now)
{
    if (line_ && line_->DropRequests() != dropsSeen_) {
        dropsSeen_ = line_->DropRequests();
        return line_->DropWithReset() ? Outcome::Reset : Outcome::Close;
    }
    // At most 64 batches per call, so one busy line cannot hold the thread.
    for (int round = 0; round < 64; ++round) {
        if (sent_ >= outgoing_.size() && !Refill())
            return Outcome::Keep;
        if (now < nextPiece_)
            return Outcome::Keep;
        const unsigned split = line_ ? line_->SendStyle().splitPiece : 0;
        // A new piece starts only once the previous one is fully sent; a partial send resumes
        // within the same piece.
        if (split != 0 && pieceEnd_ <= sent_)
            pieceEnd_ = std::min(outgoing_.size(), sent_ + split);
        const std::size_t end = split != 0 ? pieceEnd_ : outgoing_.size();
        const ssize_t sent = send(socket_, outgoing_.data() + sent_, end - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Outcome::Keep : Outcome::Close;
        sent_ += static_cast<std::size_t>(sent);
        if (sent_ < end)
            return Outcome::Keep;  // the socket is full
        if (split != 0) {
            // Pieces apart in time, so the host really reads them apart.
            nextPiece_ = now + PieceGap;
            return Outcome::Keep;
        }
    }
    return Outcome::Keep;
}

}  // namespace rd6emu
