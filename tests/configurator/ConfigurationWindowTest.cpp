// The configuration window end to end: ConfigureRD6 reads an emulated converter through the
// embedded scheme, the user edits, OK writes and appends a report block, Cancel writes nothing.
// Without $RD6EMU_CONTROL the converter is emulated in this process over UDP on a loopback
// address of the test function's own; under rd6emu it is the USB converter "12345678".
#include "CMSchemeUnit.h"
#include "CMVariablesGridLUnit.h"
#include "CliTestSupport.h"
#include "ConfiguratorTestMain.h"
#include "DisplayColorUnit.h"
#include "EditVariableStringUnit.h"
#include "EmbeddedConverterScheme.h"
#include "EmulatedConverter.h"
#include "EmulatorControlClient.h"
#include "EthernetPacket.h"
#include "ExceptionUnit.h"
#include "ExchangeContextUnit.h"
#include "ExchangeInterfaceLinuxUnit.h"
#include "FunctionLoopbackAddress.h"
#include "ModalDialogDriverUnit.h"
#include "ProgressUnit.h"
#include "RD6ConfigurationLUnit.h"
#include "SchemeEnvironmentUnit.h"
#include "ServiceTestSupport.h"
#include "UdpWayIn.h"
#include "VariableUnit.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

const std::string CKey = "12345678";
// The configuration image in area I, and a little beyond.
constexpr uint32_t CImageSize = 0x400;

// One memory exchange the converter saw.
struct TAccess {
    std::string Kind;  // "read" or "write"
    uint32_t Address = 0;
    size_t Count = 0;
    bool operator==(const TAccess&) const = default;
};

// "write 0x10 (4)" each, for comparisons that show what differs.
QStringList Text(const std::vector<TAccess>& aAccesses)
{
    QStringList texts;
    for (const TAccess& access : aAccesses)
        texts.append(u"%1 0x%2 (%3)"_s.arg(QString::fromStdString(access.Kind)).arg(access.Address, 0, 16).arg(access.Count));
    return texts;
}

// The converter under test, in this process over UDP or behind rd6emu's control socket on USB.
class TConverterUnderTest {
public:
    TConverterUnderTest()
    {
        if (qEnvironmentVariableIsSet("RD6EMU_CONTROL")) {
            FControl = std::make_unique<rd6emu::EmulatorControlClient>();
            Link.FInterface = CExchangeInterfaceUSB;
            Link.FTechNumber = CKey;
            return;
        }
        Link.FInterface = CExchangeInterfaceEthernetUDP;
        Link.FIPAddress = FunctionLoopbackAddress();
        Link.FUDPPort = rd6emu::EthernetUdpPort;
        FConverter = std::make_shared<rd6emu::EmulatedConverter>(CKey, 0x1015, "РД-6 r1.004 12345678");
        FUdp = std::make_unique<rd6emu::UdpWayIn>(std::vector<rd6emu::UdpEndpoint> {{Link.FIPAddress, FConverter}},
                                                  rd6emu::EthernetUdpPort, false);
    }

    bool Usb() const { return FControl != nullptr; }

    std::vector<uint8_t> Image() const
    {
        return FControl ? FControl->ReadMemory(CKey, "I", 0, CImageSize)
                        : FConverter->ReadMemory(rd6emu::ParseArea("I"), 0, CImageSize);
    }

    std::vector<TAccess> Accesses() const
    {
        std::vector<TAccess> accesses;
        if (FControl) {
            for (const rd6emu::EmulatorJournalEntry& entry : FControl->Journal(CKey))
                if (entry.kind == "read" || entry.kind == "write")
                    accesses.push_back({entry.kind, entry.address, entry.count});
            return accesses;
        }
        for (const rd6emu::JournalEntry& entry : FConverter->Journal()) {
            const std::string kind = rd6emu::RequestKindName(entry.kind);
            if (kind == "read" || kind == "write")
                accesses.push_back({kind, entry.address, entry.count});
        }
        return accesses;
    }

    std::vector<TAccess> Writes() const
    {
        std::vector<TAccess> writes;
        for (const TAccess& access : Accesses())
            if (access.Kind == "write")
                writes.push_back(access);
        return writes;
    }

    void ClearJournal()
    {
        if (FControl)
            FControl->ClearJournal(CKey);
        else
            FConverter->ClearJournal();
    }

    // The converter falls silent from the first aKind ("read", "write") of I:aAddress on.
    void SilentFrom(const std::string& aKind, uint32_t aAddress)
    {
        if (FControl) {
            FControl->SetFaultFrom(CKey, "silent", aKind, "I", aAddress);
            return;
        }
        rd6emu::FaultTrigger trigger;
        trigger.kind = aKind == "read" ? rd6emu::RequestKind::Read : rd6emu::RequestKind::Write;
        trigger.area = rd6emu::ParseArea("I");
        trigger.address = aAddress;
        FConverter->SetFault(rd6emu::Fault(rd6emu::FaultMode::Silent), std::nullopt, trigger);
    }

    TExchangeInterface Link;

private:
    std::unique_ptr<rd6emu::EmulatorControlClient> FControl;
    std::shared_ptr<rd6emu::EmulatedConverter> FConverter;
    std::unique_ptr<rd6emu::UdpWayIn> FUdp;
};

// The texts the busy windows showed, in order, each once. A zero timer polls them: the busy
// window runs pending events at each new text, and the GUI thread runs its event loop during
// every device call.
class TBusyTextRecorder : public QObject {
public:
    TBusyTextRecorder()
    {
        FTimer.setInterval(0);
        connect(&FTimer, &QTimer::timeout, this, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* busy = qobject_cast<TProgressForm*>(widget); busy != nullptr && busy->isVisible())
                    if (const QString text = busy->lbLabel->text(); !text.isEmpty() && (Texts.isEmpty() || Texts.last() != text))
                        Texts.append(text);
        });
        FTimer.start();
    }
    QStringList Texts;

private:
    QTimer FTimer;
};

// The windows of the configurator still in existence.
QStringList OpenWindows()
{
    QStringList windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("TRD6ConfigurationForm") || widget->inherits("TProgressForm"))
            windows.append(QString::fromLatin1(widget->metaObject()->className()));
    return windows;
}

std::string ReportFile()
{
    return HomeFolder() + "/RD6L/" + CKey + ".RD6L.log";
}

QStringList ReportLines()
{
    QFile file(QString::fromStdString(ReportFile()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList ReportFolderEntries()
{
    return QDir(QString::fromStdString(HomeFolder() + "/RD6L")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

// The writes a write pass over the embedded scheme makes once it has read the converter
// behind aLink: each variable writable then (conditions count) once, in order.
std::vector<TAccess> WritePassAccesses(const TExchangeInterface& aLink)
{
    const std::unique_ptr<TCMScheme> scheme = EmbeddedConverterScheme();
    for (TVariable* variable : ReadPassVariables(*scheme))
        if (variable->IsReadable() && !variable->ReadFromDevice(aLink))
            qFatal("%s is not read", variable->FName.c_str());
    std::vector<TAccess> writes;
    for (TVariable* variable : WritePassVariables(*scheme))
        if (variable->IsWritable())
            writes.push_back({"write", uint32_t(variable->FAddr), variable->FSize});
    return writes;
}

int RowOf(TRD6ConfigurationForm& aForm, const QString& aName)
{
    const QAbstractItemModel& model = *aForm.CMVariablesGridFrame->Grid()->model();
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.index(row, scName).data().toString() == aName)
            return row;
    return -1;
}

QString ValueOf(TRD6ConfigurationForm& aForm, const QString& aName)
{
    const QAbstractItemModel& model = *aForm.CMVariablesGridFrame->Grid()->model();
    return model.index(RowOf(aForm, aName), scValue).data().toString();
}

QColor FlashOf(TRD6ConfigurationForm& aForm, const QString& aName)
{
    const QAbstractItemModel& model = *aForm.CMVariablesGridFrame->Grid()->model();
    return model.index(RowOf(aForm, aName), scValue).data(Qt::ForegroundRole).value<QColor>();
}

// The user double-clicks the IP address and types aAddress into its editor.
void EditIPAddress(TRD6ConfigurationForm& aForm, const QString& aAddress)
{
    WhenModalDialogShownAs<TEditVariableStringForm>([aAddress](TEditVariableStringForm& aEditor) {
        aEditor.edValue->setText(aAddress);
        ClickThroughWindow(*aEditor.btOK);
    });
    QTableView& grid = *aForm.CMVariablesGridFrame->Grid();
    const int row = RowOf(aForm, u"IP-адрес"_s);
    DoubleClickThroughWindow(*grid.viewport(), grid.visualRect(grid.model()->index(row, scName)).center());
}

// The next message box is answered with OK; its text goes to aText.
void WhenMessageBox(QString& aText)
{
    WhenModalDialogShown("QMessageBox", [&aText](QWidget& aBox) {
        aText = static_cast<QMessageBox&>(aBox).text();
        aBox.close();
    });
}

// Runs ConfigureRD6 with aUserAction on the configuration window once it is shown; the
// message of what ConfigureRD6 raised, or empty.
QString Configure(TExchangeInterface& aLink, std::function<void(TRD6ConfigurationForm&)> aUserAction)
{
    WhenModalDialogShown("TRD6ConfigurationForm", [action = std::move(aUserAction)](QWidget& aWindow) {
        auto& form = static_cast<TRD6ConfigurationForm&>(aWindow);
        action(form);
        if (form.isVisible()) {
            QTest::qFail("the configuration window was left open", __FILE__, __LINE__);
            form.reject();
        }
    });
    try {
        ConfigureRD6(aLink, nullptr);
    } catch (const std::exception& failure) {
        return QString::fromStdString(failure.what());
    }
    return {};
}

// Bytes written to a served port come back from the converter's far end (it echoes).
bool PortEchoes(int aPort, const std::string& aText)
{
    if (::write(aPort, aText.data(), aText.size()) != ssize_t(aText.size()))
        return false;
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (received.size() < aText.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd wait {aPort, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        char buffer[64];
        const ssize_t count = ::read(aPort, buffer, sizeof buffer);
        if (count > 0)
            received.append(buffer, size_t(count));
    }
    return received == aText;
}

}  // namespace

class TConfigurationWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void OpeningShowsTheProgressTheValuesAndTheFlash();
    void OKWithoutEditsWritesEveryWritableVariableInOrder();
    void EditsChangeExactlyTheirBytes();
    void CancelEscapeOrCloseWritesNothing_data();
    void CancelEscapeOrCloseWritesNothing();
    void SilentMidReadRaisesAndLeavesNoWindow();
    void SilentMidWriteKeepsTheWindowAndTheOldReport();
    void SecondOKDuringTheWriteDoesNothing();
    void UnsavedReportIsToldAndTheWindowClosesWithOK();
    void MissingSchemeResourceRaises();
    void ProcedureReportsOutsideAPassAreLeftToTheProcedure();
    void ServiceKeepsServingTheUSBConverterMeanwhile();

private:
    std::unique_ptr<TExchangeContext> FContext;
    std::unique_ptr<TConverterUnderTest> FConverter;
};

void TConfigurationWindowTest::initTestCase()
{
    SetProgramPath("RD6L");
}

void TConfigurationWindowTest::init()
{
    QDir(QString::fromStdString(HomeFolder() + "/RD6L")).removeRecursively();
    FContext = std::make_unique<TExchangeContext>();
    FConverter = std::make_unique<TConverterUnderTest>();
}

void TConfigurationWindowTest::cleanup()
{
    FConverter.reset();
    FContext.reset();
}

void TConfigurationWindowTest::OpeningShowsTheProgressTheValuesAndTheFlash()
{
    // Each read of the pass shows its position; the tech number comes first and counts.
    const std::unique_ptr<TCMScheme> scheme = EmbeddedConverterScheme();
    const std::vector<TVariable*> read = ReadPassVariables(*scheme);
    QStringList expected;
    for (size_t i = 0; i < read.size(); ++i)
        if (read[i]->IsReadable())
            expected.append(u"Чтение \"%1\" (%2/%3)"_s.arg(QString::fromStdString(read[i]->FName)).arg(i + 1).arg(read.size()));
    QVERIFY(expected.contains(u"Чтение \"IP-адрес\" (2/25)"_s));

    TBusyTextRecorder busy;
    // The IP address's flash as first seen after its read, while the pass goes on: the busy
    // window runs pending events at each text, so no more than one fading step comes between.
    QColor firstFlash;
    QTimer flashWatch;
    flashWatch.setInterval(0);
    connect(&flashWatch, &QTimer::timeout, &flashWatch, [&firstFlash] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TRD6ConfigurationForm*>(widget))
                if (const TCMScheme* scheme = form->CMVariablesGridFrame->CMScheme()) {
                    const TDisplayColor& flash = scheme->FindVariable("IP-адрес")->FDisplayColor;
                    if (!firstFlash.isValid() && (flash.FR != 0 || flash.FG != 0 || flash.FB != 0))
                        firstFlash = QColor(flash.FR, flash.FG, flash.FB);
                }
    });
    flashWatch.start();
    const QString failure = Configure(FConverter->Link, [&](TRD6ConfigurationForm& aForm) {
        flashWatch.stop();
        QCOMPARE(busy.Texts, expected);
        QCOMPARE(OpenWindows(), QStringList {u"TRD6ConfigurationForm"_s});
        QCOMPARE(aForm.windowTitle(), u"Конфигурация РД-6"_s);
        for (const char* name : {"btOK", "btCancel", "pnControl", "CMVariablesGridFrame", "AnimationTimer"})
            QVERIFY2(aForm.findChild<QObject*>(QString::fromLatin1(name)) != nullptr, name);
        QCOMPARE(ValueOf(aForm, u"IP-адрес"_s), u"192.168.1.240"_s);
        QCOMPARE(ValueOf(aForm, u"Шлюз"_s), u"192.168.1.1"_s);
        // Green after the read, fading to black.
        QVERIFY2(firstFlash.green() >= 190 && firstFlash.red() <= 50 && firstFlash.blue() == 0,
                 qPrintable(firstFlash.name()));
        QTRY_COMPARE_WITH_TIMEOUT(FlashOf(aForm, u"IP-адрес"_s), QColor(Qt::black), 10000);
        ClickThroughWindow(*aForm.btCancel);
    });
    QCOMPARE(failure, QString());
    QCOMPARE(OpenWindows(), QStringList());
}

void TConfigurationWindowTest::OKWithoutEditsWritesEveryWritableVariableInOrder()
{
    const std::vector<TAccess> planned = WritePassAccesses(FConverter->Link);
    const std::vector<uint8_t> image = FConverter->Image();
    const QString failure = Configure(FConverter->Link, [&](TRD6ConfigurationForm& aForm) {
        FConverter->ClearJournal();
        ClickThroughWindow(*aForm.btOK);
    });
    QCOMPARE(failure, QString());
    QCOMPARE(Text(FConverter->Writes()), Text(planned));
    QVERIFY(FConverter->Image() == image);

    // One block, named after the converter: the time, the link, one line per variable written.
    const QStringList report = ReportLines();
    QCOMPARE(report.size(), 2 + int(planned.size()));
    QVERIFY2(report[0].startsWith(u'[') && report[0].endsWith(u']'), qPrintable(report[0]));
    QCOMPARE(report[1], QString::fromStdString(FConverter->Link.CreateDescription()));
    for (int i = 2; i < report.size(); ++i)
        QVERIFY2(report[i].endsWith(u"-> OK"_s), qPrintable(report[i]));
    QCOMPARE(OpenWindows(), QStringList());
}

void TConfigurationWindowTest::EditsChangeExactlyTheirBytes()
{
    std::vector<uint8_t> image = FConverter->Image();
    const QString failure = Configure(FConverter->Link, [&](TRD6ConfigurationForm& aForm) {
        EditIPAddress(aForm, u"10.0.0.7"_s);
        QCOMPARE(ValueOf(aForm, u"IP-адрес"_s), u"10.0.0.7"_s);
        QVERIFY(FConverter->Writes().empty());
        ClickThroughWindow(*aForm.btOK);
    });
    QCOMPARE(failure, QString());
    // I:0x10, least significant byte first.
    const std::vector<uint8_t> address {7, 0, 0, 10};
    std::copy(address.begin(), address.end(), image.begin() + 0x10);
    QVERIFY(FConverter->Image() == image);
}

void TConfigurationWindowTest::CancelEscapeOrCloseWritesNothing_data()
{
    QTest::addColumn<int>("way");
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("close") << 2;
}

void TConfigurationWindowTest::CancelEscapeOrCloseWritesNothing()
{
    QFETCH(int, way);
    const std::vector<uint8_t> image = FConverter->Image();
    FConverter->ClearJournal();
    const QString failure = Configure(FConverter->Link, [&](TRD6ConfigurationForm& aForm) {
        EditIPAddress(aForm, u"10.0.0.7"_s);
        if (way == 0)
            ClickThroughWindow(*aForm.btCancel);
        else if (way == 1)
            QTest::keyClick(aForm.windowHandle(), Qt::Key_Escape);
        else
            aForm.close();
    });
    QCOMPARE(failure, QString());
    QVERIFY(FConverter->Writes().empty());
    QVERIFY(FConverter->Image() == image);
    QVERIFY(!QFile::exists(QString::fromStdString(ReportFile())));
}

void TConfigurationWindowTest::SilentMidReadRaisesAndLeavesNoWindow()
{
    // The second memory block (the RS-485 line's settings) does not come.
    FConverter->SilentFrom("read", 0x40);
    bool shown = false;
    WhenModalDialogShown("TRD6ConfigurationForm", [&shown](QWidget& aWindow) {
        shown = true;
        aWindow.close();
    });
    TBusyTextRecorder busy;
    QString failure;
    try {
        ConfigureRD6(FConverter->Link, nullptr);
    } catch (const Exception& raised) {
        failure = QString::fromStdString(raised.what());
    }
    QCOMPARE(failure, u"Чтение: ошибка!"_s);
    QVERIFY(!shown);
    QCOMPARE(OpenWindows(), QStringList());
    QCOMPARE(busy.Texts.last(), u"Чтение \"Размер буфера\" (17/25)"_s);
    QVERIFY(FConverter->Writes().empty());
}

void TConfigurationWindowTest::SilentMidWriteKeepsTheWindowAndTheOldReport()
{
    const std::vector<TAccess> planned = WritePassAccesses(FConverter->Link);
    QVERIFY(ForceDirectories(HomeFolder() + "/RD6L"));
    rd6test::WriteFile(ReportFile(), "[old]\nold block\n");
    const std::vector<uint8_t> image = FConverter->Image();
    QString message;
    const QString failure = Configure(FConverter->Link, [&](TRD6ConfigurationForm& aForm) {
        EditIPAddress(aForm, u"10.0.0.7"_s);
        // The RS-232 line's buffer size is written after the four network settings.
        FConverter->ClearJournal();
        FConverter->SilentFrom("write", 0x20);
        WhenMessageBox(message);
        ClickThroughWindow(*aForm.btOK);
        QCOMPARE(message, u"Запись: ошибка!"_s);
        QVERIFY(aForm.isVisible());
        QCOMPARE(OpenWindows(), QStringList {u"TRD6ConfigurationForm"_s});
        QCOMPARE(ValueOf(aForm, u"IP-адрес"_s), u"10.0.0.7"_s);
        ClickThroughWindow(*aForm.btCancel);
    });
    QCOMPARE(failure, QString());

    // The writes before the failure are in the converter; after it, only its own retries came.
    const std::vector<TAccess> writes = FConverter->Writes();
    const auto failed = std::find(writes.begin(), writes.end(), TAccess {"write", 0x20, 4});
    QVERIFY(failed != writes.end());
    QVERIFY(std::equal(writes.begin(), failed, planned.begin()));
    QVERIFY(std::all_of(failed, writes.end(), [&](const TAccess& aAccess) { return aAccess == *failed; }));
    QCOMPARE(int(planned[size_t(failed - writes.begin())].Address), 0x20);
    std::vector<uint8_t> expected = image;
    const std::vector<uint8_t> address {7, 0, 0, 10};
    std::copy(address.begin(), address.end(), expected.begin() + 0x10);
    QVERIFY(FConverter->Image() == expected);

    // The old blocks stay; the new block ends with the failed variable.
    const QStringList report = ReportLines();
    QVERIFY(report.size() > 5);
    QCOMPARE(report.mid(0, 3), (QStringList {u"[old]"_s, u"old block"_s, QString()}));
    QVERIFY2(report[3].startsWith(u'['), qPrintable(report[3]));
    QVERIFY2(report.last().endsWith(u"-> ошибка!"_s), qPrintable(report.last()));
    // The report's edit lock file stays; nothing else is left beside the report.
    QCOMPARE(ReportFolderEntries(), (QStringList {QString::fromStdString(CKey + ".RD6L.log"),
                                                  QString::fromStdString(CKey + ".RD6L.log.lock")}));
}

void TConfigurationWindowTest::SecondOKDuringTheWriteDoesNothing()
{
    const std::vector<TAccess> planned = WritePassAccesses(FConverter->Link);
    int result = -1;
    const QString failure = Configure(FConverter->Link, [&](TRD6ConfigurationForm& aForm) {
        FConverter->ClearJournal();
        TCMVariablesGridFrame& frame = *aForm.CMVariablesGridFrame;
        const TOnExchangeProgress progress = frame.FOnExchangeProgress;
        bool tried = false;
        // At the first variable of the pass the user clicks OK and Cancel, presses Escape, and
        // the window is told to close: the busy window takes all of it, the pass goes on.
        frame.FOnExchangeProgress = [&](const std::string& aComment) {
            progress(aComment);
            if (tried)
                return;
            tried = true;
            QVERIFY(aForm.FProgressForm != nullptr);
            ClickThroughWindow(*aForm.btOK);
            ClickThroughWindow(*aForm.btCancel);
            QTest::keyClick(aForm.windowHandle(), Qt::Key_Escape);
            aForm.close();
            QVERIFY(aForm.isVisible());
        };
        connect(&aForm, &QDialog::finished, &aForm, [&result](int aResult) {
            if (result < 0)
                result = aResult;
        });
        ClickThroughWindow(*aForm.btOK);
        QVERIFY(tried);
    });
    QCOMPARE(failure, QString());
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(Text(FConverter->Writes()), Text(planned));
    // One block: the time, the link and one line per variable.
    QCOMPARE(ReportLines().size(), 2 + int(planned.size()));
}

void TConfigurationWindowTest::UnsavedReportIsToldAndTheWindowClosesWithOK()
{
    const std::vector<TAccess> planned = WritePassAccesses(FConverter->Link);
    // Where the report file belongs there is a folder: it cannot be replaced.
    QVERIFY(ForceDirectories(ReportFile()));
    const std::vector<uint8_t> image = FConverter->Image();
    QString message;
    int result = -1;
    const QString failure = Configure(FConverter->Link, [&](TRD6ConfigurationForm& aForm) {
        EditIPAddress(aForm, u"10.0.0.7"_s);
        connect(&aForm, &QDialog::finished, &aForm, [&result](int aResult) {
            if (result < 0)
                result = aResult;
        });
        WhenMessageBox(message);
        ClickThroughWindow(*aForm.btOK);
    });
    QCOMPARE(failure, QString());
    QVERIFY2(message.startsWith(u"Конфигурация записана в прибор, но отчёт не сохранён: "_s), qPrintable(message));
    QVERIFY2(message.size() > QStringView(u"Конфигурация записана в прибор, но отчёт не сохранён: ").size(),
             qPrintable(message));
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(Text(FConverter->Writes()), Text(planned));
    QVERIFY(FConverter->Image() != image);
}

void TConfigurationWindowTest::MissingSchemeResourceRaises()
{
    FConverter->ClearJournal();
    QString failure;
    try {
        ConfigureRD6(FConverter->Link, nullptr, [](std::string_view) { return std::optional<std::span<const uint8_t>>(); });
    } catch (const Exception& raised) {
        failure = QString::fromStdString(raised.what());
    }
    QCOMPARE(failure, u"Не найдена схема конфигурации РД-6!"_s);
    QCOMPARE(OpenWindows(), QStringList());
    QVERIFY(FConverter->Accesses().empty());
}

void TConfigurationWindowTest::ProcedureReportsOutsideAPassAreLeftToTheProcedure()
{
    // A special procedure started by double click reports through the window's handler while
    // no pass, and so no busy window of the window's own, is open: the procedure's own busy
    // window shows the text, the window neither fails nor opens one.
    const QString failure = Configure(FConverter->Link, [&](TRD6ConfigurationForm& aForm) {
        FConverter->ClearJournal();
        aForm.CMVariablesGridFrame->FOnExchangeProgress("Калибровка (100 %)...");
        QVERIFY(aForm.FProgressForm == nullptr);
        QCOMPARE(OpenWindows(), QStringList {u"TRD6ConfigurationForm"_s});
        QCOMPARE(QApplication::activeModalWidget(), &aForm);
        ClickThroughWindow(*aForm.btCancel);
    });
    QCOMPARE(failure, QString());
    QVERIFY(FConverter->Accesses().empty());
}

void TConfigurationWindowTest::ServiceKeepsServingTheUSBConverterMeanwhile()
{
    if (!FConverter->Usb())
        QSKIP("needs the USB converter of rd6emu");
    if (geteuid() != 0)
        QSKIP("needs root: ports and status blocks are root's");
    rd6test::TRunningService service;
    const std::string port = service.Port("ttyUSB");
    rd6test::WriteFile(service.Paths().Config, rd6test::USBPortSection(port, CKey, 0));
    service.Process().Signal(SIGHUP);
    QVERIFY(service.WaitForLine("Device \"" + port + "\" started"));
    QVERIFY(rd6test::WaitForInfoConnected(port));
    const int local = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(local >= 0);
    const auto closeLocal = qScopeGuard([local] { ::close(local); });
    QVERIFY(PortEchoes(local, "before"));

    const std::vector<TAccess> planned = WritePassAccesses(FConverter->Link);
    const std::vector<uint8_t> image = FConverter->Image();
    const QString failure = Configure(FConverter->Link, [&](TRD6ConfigurationForm& aForm) {
        QVERIFY(PortEchoes(local, "while the window is open"));
        QCOMPARE(ValueOf(aForm, u"IP-адрес"_s), u"192.168.1.240"_s);
        ClickThroughWindow(*aForm.btOK);
    });
    QCOMPARE(failure, QString());
    QVERIFY(FConverter->Image() == image);
    QCOMPARE(ReportLines().size(), 2 + int(planned.size()));
    QVERIFY(PortEchoes(local, "after"));
    QVERIFY(rd6test::WaitForInfoConnected(port));
}

RD6_CONFIGURATOR_TEST_MAIN(TConfigurationWindowTest)
#include "ConfigurationWindowTest.moc"
