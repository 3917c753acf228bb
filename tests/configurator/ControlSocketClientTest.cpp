// RD6L's control-socket client against a real `rd6d -p` (add, a move, the service's refusals,
// a restore, no service) and against a fake service in the test that answers, misbehaves or
// stays silent while the window behind the busy window must go on painting.
#include "ConfiguratorTestMain.h"
#include "ControlSocketClientUnit.h"
#include "ExceptionUnit.h"
#include "PortRulesUnit.h"
#include "ProgressUnit.h"
#include "ServiceTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace rd6test;
using namespace std::string_literals;

namespace {

// Prefix the client puts before a refusal from rd6d; expected failures below are this text plus
// the service's own words or a restore note.
const std::string CRequestFailed = "В процессе выполнения запроса произошла ошибка: ";

// Builds an Ethernet UDP record with an empty tech number, which FakeServiceReplies expects to see
// sent as "technumber":""; aLine goes to RD6Interface and is 0 by default.
TRD6Settings EthernetPort(const std::string& aVCP, const std::string& aIP, int aLine = 0)
{
    TRD6Settings port;
    port.VCP = aVCP;
    port.RD6Interface = aLine;
    port.ExchangeInterface.FInterface = CExchangeInterfaceEthernetUDP;
    port.ExchangeInterface.FTechNumber = "";
    port.ExchangeInterface.FIPAddress = aIP;
    return port;
}

// The exception's text, or "" when the call returned.
std::string FailureOf(const std::function<void()>& aCall)
{
    // Only Exception is caught, so any other exception type leaves FailureOf and the test function
    // instead of becoming a text.
    try {
        aCall();
    } catch (const Exception& failure) {
        return failure.what();
    }
    return {};
}

bool HasSection(const std::string& aConfig, const std::string& aPort)
{
    // A port counts as configured when its path appears in brackets, as a section header, anywhere
    // in the config text.
    return ReadFile(aConfig).find("[" + aPort + "]") != std::string::npos;
}

// Sockets this process holds (Qt opens font files and the like as it goes).
int OpenSockets()
{
    int count = 0;
    // Linux shows a socket descriptor in /proc/self/fd as a link whose target begins with
    // "socket:"; the silent-service test compares this count before and after to show the client
    // closed its socket.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // With the error_code overload, a descriptor that closes during the walk does not throw;
        // its empty result simply does not count.
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored).string().starts_with("socket:"))
            ++count;
    }
    return count;
}

// rd6d -p on its own paths, ports in a root-owned directory.
class TServiceUnderTest {
public:
    // FScratch is declared before FPaths and FPorts, so it already exists when both are built from
    // it; reordering the members would break that.
    TServiceUnderTest() : FPaths(ServicePathsIn(FScratch)), FPorts(FScratch / "ports")
    {
        // With mode 0755 only the owner may write here, and init skips every test unless the
        // process is root, so the owner is root.
        std::filesystem::create_directory(FPorts);
        ::chmod(FPorts.c_str(), 0755);
    }
    bool Start(const std::string& aConfig = {})
    {
        // The config is written before the child starts, so rd6d reads it at startup; Start
        // reports whether the PID file came to hold the child's pid.
        WriteFile(FPaths.Config, aConfig);
        FService = std::make_unique<TChildProcess>(ServiceArguments(FPaths));
        return WaitForPIDText(FPaths.PIDFile, FService->Pid());
    }
    // Only builds the path where rd6d is expected to place the port; nothing is created here.
    std::string Port(const std::string& aName) const { return FPorts + "/" + aName; }
    const TServicePaths& Paths() const { return FPaths; }

private:
    TScratchDirectory FScratch;
    TServicePaths FPaths;
    std::string FPorts;
    // Declared last, so the child is destroyed before the scratch directory its paths lie in.
    std::unique_ptr<TChildProcess> FService;
};

// A stand-in for rd6d on a SEQPACKET socket: takes one request, then answers with Reply,
// closes without a reply, or stays silent until the client goes.
class TFakeService {
public:
    enum class TBehaviour { Reply, Close, Silent };

    // The socket is bound and listening before the constructor returns, so a client built right
    // afterwards can connect; a backlog of 1 fits the single connection served.
    TFakeService(TBehaviour aBehaviour, std::string aReply = {}) : FPath(FScratch / "fake.socket")
    {
        FListener.Reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address;
        socklen_t length = 0;
        if (!MakeControlSocketAddress(FPath, address, length) ||
            ::bind(FListener.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(FListener.Get(), 1) != 0)
            throw std::runtime_error("cannot listen");
        // The reply is moved into the lambda, so the thread owns its copy after the constructor's
        // argument is gone; this gives access to FListener and FRequest.
        FServer = std::thread([this, aBehaviour, reply = std::move(aReply)] {
            const TFileDescriptor client(::accept4(FListener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client.IsOpen())
                return;
            std::string buffer(4096, '\0');
            // The request is taken as one SEQPACKET message of at most 4096 bytes.
            const ssize_t got = ::recv(client.Get(), buffer.data(), buffer.size(), 0);
            // FRequest is set before any reply or close, so once the client has its answer or sees
            // the close, the request text is in place for Request().
            if (got > 0)
                FRequest = buffer.substr(0, static_cast<size_t>(got));
            // MSG_NOSIGNAL makes a send to a client that already left fail with EPIPE instead of
            // raising SIGPIPE in the test process; for Close nothing is sent and the end closes
            // when client leaves scope.
            if (aBehaviour == TBehaviour::Reply)
                ::send(client.Get(), reply.data(), reply.size(), MSG_NOSIGNAL);
            // Keeps the connection open until recv returns 0 or an error, so the thread ends only
            // after the client gives up on its own deadline.
            if (aBehaviour == TBehaviour::Silent)
                while (::recv(client.Get(), buffer.data(), buffer.size(), 0) > 0) {
                }  // until the client closed its end
        });
    }
    ~TFakeService()
    {
        // Joining finishes the thread's use of FListener and FRequest before those members are
        // destroyed after this body.
        FServer.join();
    }
    const std::string& Path() const { return FPath; }
    // Read once the exchange is over.
    std::string Request() { return FRequest; }

private:
    TScratchDirectory FScratch;
    std::string FPath;
    TFileDescriptor FListener;
    std::thread FServer;
    std::string FRequest;
};

// A window that counts its paint events.
class TPaintCounter : public QWidget {
public:
    // Public so the test's timer can read the count directly.
    int FPaints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++FPaints;
        // Each paint does real drawing, so the count reflects paints the event loop actually
        // delivered.
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

}  // namespace

class ControlSocketClientTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // init runs before every test function, so the fake-service tests are skipped without root
        // as well.
        if (::geteuid() != 0)
            QSKIP("rd6d runs as root: port directories and status blocks are root's");
    }

    void AddsANewPort()
    {
        TServiceUnderTest service;
        QVERIFY(service.Start());
        const TRD6Settings port = EthernetPort(service.Port("ttyS1"), "127.0.16.2");
        TControlSocketClient client(nullptr, service.Paths().Socket);
        int rebuilt = 0;
        // std::nullopt as the old settings means nothing is deleted first; for a plain add the
        // rebuild callback must stay uncalled, as the next check shows.
        QCOMPARE(FailureOf([&] { client.ApplyDeviceSettings(port, std::nullopt, [&] { ++rebuilt; }); }), ""s);
        QCOMPARE(rebuilt, 0);
        // The config must then hold exactly the one new section.
        QCOMPARE(ReadFile(service.Paths().Config), EthernetSection(port.VCP, "127.0.16.2", 0));
        // QTRY_VERIFY polls until rd6d has made the port path a pseudo-terminal link or the QTRY
        // time-out passes.
        QTRY_VERIFY(PointsToPseudoTerminal(port.VCP));
        // No busy window may be left open once the call returned.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void MovedPortIsDeletedThenAdded()
    {
        TServiceUnderTest service;
        const TRD6Settings old = EthernetPort(service.Port("ttyS1"), "127.0.16.3");
        QVERIFY(service.Start(EthernetSection(old.VCP, "127.0.16.3", 0)));
        QTRY_VERIFY(PointsToPseudoTerminal(old.VCP));
        TRD6Settings moved = old;
        moved.VCP = service.Port("ttyS2");
        TControlSocketClient client(nullptr, service.Paths().Socket);
        bool deletedFirst = false;
        const auto rebuild = [&] {
            // The callback samples the config at the moment it runs: deletedFirst is true only
            // when neither section exists then, that is, after the old port's delete and before
            // the new port's add.
            deletedFirst = !HasSection(service.Paths().Config, old.VCP) && !HasSection(service.Paths().Config, moved.VCP);
        };
        QCOMPARE(FailureOf([&] { client.ApplyDeviceSettings(moved, old, rebuild); }), ""s);
        QVERIFY(deletedFirst);
        QCOMPARE(ReadFile(service.Paths().Config), EthernetSection(moved.VCP, "127.0.16.3", 0));
        QTRY_VERIFY(PointsToPseudoTerminal(moved.VCP));
        QVERIFY(!PathExists(old.VCP));
    }

    void ServiceRefusalIsTheMessageAndNothingChanges()
    {
        TServiceUnderTest service;
        const std::string config = EthernetSection(service.Port("ttyS1"), "127.0.16.4", 1);
        QVERIFY(service.Start(config));
        // The same converter line at another path: only the service sees the duplicate.
        const TRD6Settings twin = EthernetPort(service.Port("ttyS2"), "127.0.16.4", 1);
        TControlSocketClient client(nullptr, service.Paths().Socket);
        // The duplicate is caught only by rd6d, so its text comes back behind the prefix, and the
        // config must stay exactly as written.
        QCOMPARE(FailureOf([&] { client.ApplyDeviceSettings(twin, std::nullopt); }), CRequestFailed + DuplicatePortText(twin));
        QCOMPARE(ReadFile(service.Paths().Config), config);
    }

    void RefusedMoveRestoresTheOldPort()
    {
        TServiceUnderTest service;
        const TRD6Settings old = EthernetPort(service.Port("ttyA"), "127.0.16.5");
        const std::string config =
            EthernetSection(old.VCP, "127.0.16.5", 0) + EthernetSection(service.Port("ttyB"), "127.0.16.6", 0);
        QVERIFY(service.Start(config));
        TRD6Settings moved = old;
        // Differs from the existing ttyB only in case; rd6d refuses it with its invalid-path text.
        moved.VCP = service.Port("TTYB");  // a case twin of the other port
        TControlSocketClient client(nullptr, service.Paths().Socket);
        int rebuilt = 0;
        const std::string failure = FailureOf([&] { client.ApplyDeviceSettings(moved, old, [&] { ++rebuilt; }); });
        QCOMPARE(failure, CRequestFailed + InvalidPathText(moved.VCP) + "\nПрежние настройки порта \"" + old.VCP +
                              "\" восстановлены");
        // The callback ran twice in this sequence of delete, refused add and restore; the old port
        // and ttyB must both be configured again.
        QCOMPARE(rebuilt, 2);
        QVERIFY(HasSection(service.Paths().Config, old.VCP));
        QVERIFY(HasSection(service.Paths().Config, service.Port("ttyB")));
        QVERIFY(!HasSection(service.Paths().Config, moved.VCP));
        QTRY_VERIFY(PointsToPseudoTerminal(old.VCP));
    }

    void InvalidRecordIsRefusedBeforeAnythingIsSent_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("failure");
        // Told in RD6L's own words, not rd6d's.
        QTest::newRow("IP address") << u"ip"_s << u"127.0.16.300"_s
                                    << u"Недопустимый IP-адрес \"127.0.16.300\" (xxx.xxx.xxx.xxx)"_s;
        // Tech numbers are checked only for USB records, so the run function switches the kind to
        // USB for this row.
        QTest::newRow("seven-digit tech number, as the dialog lets through")
            << u"tech"_s << u"1234567"_s << u"Недопустимый технологический номер \"1234567\": нужны 8 цифр"_s;
        QTest::newRow("relative path") << u"path"_s << u"ttyS1"_s
                                       << u"Недопустимый путь локального порта \"ttyS1\" (/<каталог>/.../<имя>)"_s;
        QTest::newRow("line") << u"line"_s << u"2"_s << u"Недопустимый интерфейс на РД-6 \"2\" (RS-232 или RS-485)"_s;
        // Kind 1 is named "com" in the client's message and refused as neither USB nor Ethernet.
        QTest::newRow("link kind") << u"kind"_s << u"1"_s
                                   << u"Недопустимый интерфейс связи \"com\" (USB или Ethernet)"_s;
    }
    void InvalidRecordIsRefusedBeforeAnythingIsSent()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, failure);
        // The service is never started, so its socket does not exist.
        TServiceUnderTest service;
        TRD6Settings port = EthernetPort(service.Port("ttyS1"), "127.0.16.3");
        const std::string text = value.toStdString();
        if (field == u"ip"_s)
            port.ExchangeInterface.FIPAddress = text;
        if (field == u"tech"_s) {
            port.ExchangeInterface.FInterface = CExchangeInterfaceUSB;
            port.ExchangeInterface.FTechNumber = text;
        }
        if (field == u"path"_s)
            port.VCP = text;
        if (field == u"line"_s)
            port.RD6Interface = value.toInt();
        if (field == u"kind"_s)
            port.ExchangeInterface.FInterface = value.toInt();
        // No service at all: a connection attempt would say so instead.
        TControlSocketClient client(nullptr, service.Paths().Socket);
        // A connection attempt would fail with the connection error, so getting the record's own
        // message shows validation happened before any connection.
        QCOMPARE(QString::fromStdString(FailureOf([&] { client.ApplyDeviceSettings(port, std::nullopt); })), failure);
    }

    void NoServiceIsAConnectionErrorWithItsErrno()
    {
        TServiceUnderTest service;
        TControlSocketClient client(nullptr, service.Paths().Socket);
        // The never-started service has no socket file, so connect fails with errno 2 (ENOENT),
        // which the message carries in parentheses.
        QCOMPARE(FailureOf([&] { client.SendJSONToRD6D(BuildDeleteRequest(service.Port("ttyS1"))); }),
                 "Ошибка соединения с управляющим сокетом rd6d (2)"s);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void FakeServiceReplies_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("failure");
        // Every row made here uses the Reply behaviour; only the "peer closes" row is added by
        // hand.
        const auto reply = [](const char* aName, const QByteArray& aReply, const QString& aFailure) {
            QTest::newRow(aName) << int(TFakeService::TBehaviour::Reply) << aReply << aFailure;
        };
        const QString bad = u"Некорректный ответ от rd6d (%1)"_s;
        reply("success", R"({"result":"success"})", {});
        reply("success with a message", R"({"result":"success","message":"x"})", {});
        reply("error, escaped message",
              R"({"result":"error","message":"\u041D\u0435\u0438\u0437\u0432\u0435\u0441\u0442\u043D\u0430\u044F )"
              R"(\u043A\u043E\u043C\u0430\u043D\u0434\u0430"})",
              u"В процессе выполнения запроса произошла ошибка: Неизвестная команда"_s);
        // An error with no message yields just the prefix, with nothing after it.
        reply("error without message", R"({"result":"error"})", u"В процессе выполнения запроса произошла ошибка: "_s);
        // The message is passed on literally; markup in it is not interpreted.
        reply("markup stays text", R"({"result":"error","message":"<img src=x>"})",
              u"В процессе выполнения запроса произошла ошибка: <img src=x>"_s);
        reply("garbage", "garbage", bad.arg(u"не объект JSON"_s));
        reply("array", "[]", bad.arg(u"не объект JSON"_s));
        reply("empty object", "{}", bad.arg(u"нет строки \"result\""_s));
        reply("result a number", R"({"result":5})", bad.arg(u"нет строки \"result\""_s));
        reply("message a number", R"({"result":"error","message":5})", bad.arg(u"\"message\" не строка"_s));
        // Invalid UTF-8 and, below, 10,000 levels of nesting are reported the same way as text
        // that is not a JSON object.
        reply("invalid UTF-8", "{\"result\":\"\xff\"}", bad.arg(u"не объект JSON"_s));
        reply("10,000-deep nesting", QByteArray(10000, '[') + QByteArray(10000, ']'), bad.arg(u"не объект JSON"_s));
        // 100 × 1024 = 102400 bytes exceeds the 65536-byte cap, so the client refuses it for
        // length before any parsing.
        reply("100 KiB", QByteArray(100 * 1024, ' '), bad.arg(u"ответ длиннее 65536 байт"_s));
        QTest::newRow("peer closes") << int(TFakeService::TBehaviour::Close) << QByteArray()
                                     << bad.arg(u"rd6d закрыл соединение без ответа"_s);
    }
    void FakeServiceReplies()
    {
        QFETCH(int, behaviour);
        QFETCH(QByteArray, reply);
        QFETCH(QString, failure);
        // The behaviour travels through the data table as an int and is cast back here.
        TFakeService fake(TFakeService::TBehaviour(behaviour), reply.toStdString());
        TControlSocketClient client(nullptr, fake.Path());
        const TRD6Settings port = EthernetPort("/dev/rd6/ttyS1", "127.0.16.7", 1);
        // The full deadline: a failure that waited for it would show the time-out instead.
        const std::string got = FailureOf([&] { client.SendJSONToRD6D(BuildAddRequest(port)); });
        QCOMPARE(QString::fromStdString(got), failure);
        // Whatever the reply, the fake must have received the add request built field by field
        // from the record.
        QCOMPARE(fake.Request(), R"({"command":"add","vcp":"/dev/rd6/ttyS1","rd6interface":1,"interface":3,)"
                                 R"("technumber":"","ipaddress":"127.0.16.7"})"s);
    }

    void SilentServiceTimesOutWhileTheWindowPaints()
    {
        TScratchDirectory temporary;
        // TMPDIR points at an empty scratch directory, so anything the client leaves in temporary
        // files shows up in the last check.
        qputenv("TMPDIR", QByteArray::fromStdString(temporary.Path()));
        TPaintCounter window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Taken after the window is exposed, since Qt opens its own sockets as it goes.
        const int sockets = OpenSockets();

        // -1 marks that no busy window was seen yet; the first tick that finds one records the
        // starting paint count.
        int paintsAtStart = -1;
        int paintsDuringWait = 0;
        QStringList counter;
        QTimer watcher;
        watcher.setInterval(20);
        // The timer fires on the GUI thread, so ticks and paints happen only while the client
        // keeps the event loop running during its wait.
        QObject::connect(&watcher, &QTimer::timeout, &window, [&] {
            auto* busy = qobject_cast<TProgressForm*>(QApplication::activeModalWidget());
            if (busy == nullptr)
                return;
            if (paintsAtStart < 0)
                paintsAtStart = window.FPaints;
            paintsDuringWait = window.FPaints - paintsAtStart;
            // Records each distinct label text once, in the order shown, skipping repeats between
            // ticks.
            if (counter.isEmpty() || counter.last() != busy->lbLabel->text())
                counter << busy->lbLabel->text();
            // Asks for a repaint on every tick, so the paint count grows only if the waiting
            // client lets paint events through.
            window.update();
        });
        watcher.start();

        std::string failure;
        {
            TFakeService silent(TFakeService::TBehaviour::Silent);
            TControlSocketClient client(&window, silent.Path());
            // A 3000 ms deadline gives the countdown in the busy window's label several steps to
            // show.
            client.FReplyDeadline = 3000ms;
            failure = FailureOf([&] { client.SendJSONToRD6D(BuildReloadRequest()); });
        }
        watcher.stop();
        qunsetenv("TMPDIR");
        QCOMPARE(failure, "Таймаут соединения с rd6d. Попробуйте перезапустить rd6d"s);
        // The window kept painting: its count of paints is not a speed figure, only proof of life.
        QVERIFY2(paintsDuringWait >= 2, qPrintable(QString::number(paintsDuringWait)));
        // Strictly down, to 1.
        QVERIFY2(counter.size() >= 2, qPrintable(counter.join(u'|')));
        QCOMPARE(counter.last(), u"Ожидание ответа от rd6d (1)..."_s);
        for (qsizetype i = 1; i < counter.size(); ++i)
            QCOMPARE(counter[i], QString::fromStdString(WaitingForRD6DText(int(counter.size() - i))));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        // The same socket count as before shows the client's connection was closed after the
        // time-out.
        QCOMPARE(OpenSockets(), sockets);
        QVERIFY(std::filesystem::is_empty(temporary.Path()));
    }
};

// Builds main() for this class with a fresh HOME and the Fusion style.
RD6_CONFIGURATOR_TEST_MAIN(ControlSocketClientTest)
#include "ControlSocketClientTest.moc"
