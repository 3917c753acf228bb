/*
 * Sends rd6d requests and turns every kind of failure into one user message. SendJSONToRD6D runs
 * the exchange on a worker thread while a nested event loop keeps the busy window's countdown
 * alive, then checks first the transport result and then the parsed reply, throwing Exception with
 * the message. ApplyDeviceSettings validates a port before anything is sent and, for a port whose
 * path changed, deletes the old path before adding the new one, calling RestoreMovedPort when that
 * add fails.
 */
#include "ControlSocketClientUnit.h"

#include "FillInUnit.h"

#include "ExceptionUnit.h"
#include "ProgressUnit.h"

#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <initializer_list>
#include <thread>
#include <utility>

namespace {

const std::string RSUnableToCreateControlSocket = "Не удалось создать управляющий сокет (errno %d)";
const std::string RSUnableToBindControlSocket = "Не удалось связать управляющий сокет (errno %d)";
const std::string RSDaemonControlImpossible = "Добавление, настройка и удаление виртуальных портов невозможны";
const std::string RSDaemonConnectionError = "Ошибка соединения с управляющим сокетом rd6d (%d)";
const std::string RSDaemonConnectionTimeout = "Таймаут соединения с rd6d. Попробуйте перезапустить rd6d";
const std::string RSDaemonError = "В процессе выполнения запроса произошла ошибка: %s";
const std::string RSDaemonBadReply = "Некорректный ответ от rd6d (%s)";
const std::string RSRD6DIPC = "Связь с rd6d";
const std::string RSWaitingForRD6D = "Ожидание ответа от rd6d (%d)...";
const std::string RSPortRestored = "Прежние настройки порта \"%s\" восстановлены";
const std::string RSPortNotRestored = "Не удалось восстановить порт \"%s\": %s";
const std::string RSInvalidPortPath = "Недопустимый путь локального порта \"%s\" (/<каталог>/.../<имя>)";
const std::string RSInvalidRemoteInterface = "Недопустимый интерфейс на РД-6 \"%s\" (RS-232 или RS-485)";
const std::string RSInvalidExchangeInterface = "Недопустимый интерфейс связи \"%s\" (USB или Ethernet)";
const std::string RSInvalidTechNumber = "Недопустимый технологический номер \"%s\": нужны 8 цифр";
const std::string RSInvalidIPAddress = "Недопустимый IP-адрес \"%s\" (xxx.xxx.xxx.xxx)";

std::string BadReplyText(const std::string& aReason)
{
    return FillIn(RSDaemonBadReply, {aReason});
}

QString FromUTF8(const std::string& aText)
{
    return QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size()));
}

// The exchange, run on a worker thread: the client's own socket file lives and goes there.
TControlExchange ExchangeOffTheGUIThread(const std::string& aSocketName, const std::string& aRequest,
                                         TControlClock::time_point aDeadline)
{
    try {
        const TControlClientPath localPath;
        // An empty path means the local socket file could not be set up; that is reported as a
        // Bind fault carrying its error number.
        if (localPath.SocketPath().empty()) {
            TControlExchange failed;
            failed.Fault = TControlExchangeFault::Bind;
            failed.ErrorNumber = localPath.ErrorNumber();
            return failed;
        }
        return ExchangeControlMessage(aSocketName, aRequest, aDeadline, localPath.SocketPath());
    } catch (...) {
        // Only memory can run out here; nothing may escape the thread.
        TControlExchange failed;
        // Reported as a receive fault, so the user reads the receive-error text with ENOMEM's
        // number.
        failed.Fault = TControlExchangeFault::Receive;
        failed.ErrorNumber = ENOMEM;
        return failed;
    }
}

} // namespace

std::string ControlExchangeFailureText(const TControlExchange& aExchange)
{
    const std::string error = std::to_string(aExchange.ErrorNumber);
    switch (aExchange.Fault) {
    case TControlExchangeFault::None:
        return {};
    case TControlExchangeFault::Socket:
        return FillIn(RSUnableToCreateControlSocket, {error}) + "\n" + RSDaemonControlImpossible;
    case TControlExchangeFault::Bind:
        return FillIn(RSUnableToBindControlSocket, {error}) + "\n" + RSDaemonControlImpossible;
    case TControlExchangeFault::Connect:
    // Connect and send failures share one message with the error number.
    case TControlExchangeFault::Send:
        return FillIn(RSDaemonConnectionError, {error});
    case TControlExchangeFault::Timeout:
        return RSDaemonConnectionTimeout;
    case TControlExchangeFault::Closed:
        return BadReplyText("rd6d закрыл соединение без ответа");
    case TControlExchangeFault::Receive:
        return BadReplyText("ошибка приёма, errno " + error);
    case TControlExchangeFault::Cut:
        return BadReplyText("ответ длиннее " + std::to_string(CControlReplyBufferSize) + " байт");
    }
    // Reached only for a Fault value outside the enum.
    return BadReplyText("?");
}

std::string ControlReplyFailureText(const TParsedControlReply& aReply)
{
    switch (aReply.Kind) {
    case TControlReplyKind::Success:
        return {};
    case TControlReplyKind::Error:
        return FillIn(RSDaemonError, {aReply.Message});
    case TControlReplyKind::Malformed:
        // Malformed falls through to the flaw switch below.
        break;
    }
    switch (aReply.Flaw) {
    case TControlReplyFlaw::NoTextResult:
        return BadReplyText("нет строки \"result\"");
    case TControlReplyFlaw::MessageNotText:
        return BadReplyText("\"message\" не строка");
    case TControlReplyFlaw::None:
    case TControlReplyFlaw::NotJSONObject:
        // Both None and NotJSONObject end in the "not a JSON object" text.
        break;
    }
    return BadReplyText("не объект JSON");
}

std::string InvalidPortFieldText(const TRD6Settings& aSettings)
{
    using TKind = TRD6Settings::TInvalidField::TKind;
    const TRD6Settings::TInvalidField field = aSettings.InvalidField();
    switch (field.Kind) {
    case TKind::None: return {};
    case TKind::Path: return FillIn(RSInvalidPortPath, {field.Value});
    case TKind::RemoteInterface: return FillIn(RSInvalidRemoteInterface, {field.Value});
    case TKind::ExchangeInterface: return FillIn(RSInvalidExchangeInterface, {field.Value});
    case TKind::TechNumber: return FillIn(RSInvalidTechNumber, {field.Value});
    case TKind::IPAddress: return FillIn(RSInvalidIPAddress, {field.Value});
    }
    return {};
}

std::string WaitingForRD6DText(int aSecondsLeft)
{
    return FillIn(RSWaitingForRD6D, {std::to_string(aSecondsLeft)});
}

TControlSocketClient::TControlSocketClient(QWidget* aOwner, std::string aControlSocketName)
    : FControlSocketName(std::move(aControlSocketName)), FOwner(aOwner)
{
}

void TControlSocketClient::SendJSONToRD6D(const std::string& aRequest) const
{
    // One deadline serves both the worker's exchange and the countdown, so the window's seconds
    // match the real wait.
    const TControlClock::time_point deadline = TControlClock::now() + FReplyDeadline;
    TControlExchange exchange;
    {
        // Held by a guard: should the owner go meanwhile, it takes the window with it.
        const QPointer<TProgressForm> busy = new TProgressForm(
            FOwner, FromUTF8(RSRD6DIPC),
            FromUTF8(WaitingForRD6DText(ControlReplySecondsLeft(deadline, TControlClock::now()))), false);
        QEventLoop wait;
        // The counter is redrawn by the GUI thread's own loop; the worker only waits.
        QTimer counter;
        counter.setInterval(CControlReplyPollInterval);
        // busy is the connection's context: if the owner destroys the window, the connection goes
        // with it and the lambda never runs on a dead window.
        QObject::connect(&counter, &QTimer::timeout, busy, [busy, deadline] {
            const TControlClock::time_point now = TControlClock::now();
            // Past the end of the wait the worker is giving up: the counter stays at its last 1.
            if (ControlReplyWaitOver(deadline, now))
                return;
            busy->lbLabel->setText(FromUTF8(WaitingForRD6DText(ControlReplySecondsLeft(deadline, now))));
        });
        counter.start();
        // The worker captures exchange and wait by reference; join below keeps both alive until it
        // ends, and exchange is read only after the join.
        std::thread worker([&] {
            exchange = ExchangeOffTheGUIThread(FControlSocketName, aRequest, deadline);
            // Queued: a quit that comes before exec() still ends it.
            QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
        });
        wait.exec();
        worker.join();
        // Deleting through the guard does nothing when the window is already gone, since the
        // pointer is then null.
        delete busy.data();
    }
    // Transport faults are checked first; a reply is parsed only when one arrived.
    if (std::string failure = ControlExchangeFailureText(exchange); !failure.empty())
        throw Exception(failure);
    if (std::string failure = ControlReplyFailureText(ParseControlReply(exchange.Reply)); !failure.empty())
        throw Exception(failure);
}

void TControlSocketClient::ApplyDeviceSettings(const TRD6Settings& aSettings,
                                               const std::optional<TRD6Settings>& aOldSettings,
                                               const std::function<void()>& aPortListChanged) const
{
    if (std::string refusal = InvalidPortFieldText(aSettings); !refusal.empty())
        throw Exception(refusal);
    const std::string addRequest = BuildAddRequest(aSettings);
    // Moved means an earlier port with a non-empty path now has a different one; a new port or one
    // kept at its path goes straight to a single add.
    const bool moved = aOldSettings && !aOldSettings->VCP.empty() && aOldSettings->VCP != aSettings.VCP;
    if (!moved) {
        SendJSONToRD6D(addRequest);
        return;
    }
    // A failed delete throws here before the callback or the add, so nothing else has changed.
    SendJSONToRD6D(BuildDeleteRequest(aOldSettings->VCP));
    if (aPortListChanged)
        aPortListChanged();
    try {
        SendJSONToRD6D(addRequest);
    } catch (const Exception& addFailure) {
        // The add's message comes first and the restore result follows on a new line.
        const std::string restored = RestoreMovedPort(aSettings, *aOldSettings);
        if (aPortListChanged)
            aPortListChanged();
        throw Exception(std::string(addFailure.what()) + "\n" + restored);
    }
}

std::string TControlSocketClient::RestoreMovedPort(const TRD6Settings& aSettings,
                                                   const TRD6Settings& aOldSettings) const
{
    // Errors of this delete are swallowed: the restore goes on whatever happened at the new path.
    try {
        // Whatever the failed add left at the new path goes; a path without a section is
        // refused by the service and changes nothing.
        SendJSONToRD6D(BuildDeleteRequest(aSettings.VCP));
    } catch (const Exception&) {
    }
    try {
        SendJSONToRD6D(BuildAddRequest(aOldSettings));
        return FillIn(RSPortRestored, {aOldSettings.VCP});
    } catch (const Exception& restoreFailure) {
        // Both outcomes return text rather than throw, so the caller always raises the original
        // add failure.
        return FillIn(RSPortNotRestored, {aOldSettings.VCP, restoreFailure.what()});
    }
}
