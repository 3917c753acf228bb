// Editing from the variables grid, against a converter emulated in this process over UDP on
// loopback: a double click opens the editor the variable's class calls for, or runs its
// special procedure on the worker behind the frame's busy window, or does nothing.
#include "CMSchemeUnit.h"
#include "CMVariablesGridLUnit.h"
#include "ConfiguratorTestMain.h"
#include "EditVariableListUnit.h"
#include "EditVariableNumberUnit.h"
#include "EmulatedConverter.h"
#include "EthernetPacket.h"
#include "ExchangeContextUnit.h"
#include "ExchangeInterfaceLinuxUnit.h"
#include "FunctionLoopbackAddress.h"
#include "ModalDialogDriverUnit.h"
#include "ProgressUnit.h"
#include "SchemeClockUnit.h"
#include "SchemeUserInterfaceLUnit.h"
#include "UdpWayIn.h"
#include "VariableUnit.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QLabel>
#include <QTimer>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace {

// Word I:$10 (bit 3 the calibration mode), PWM register R:$20, codes 1000 and 5000.
const std::string CTestScheme =
    "[TechNumber]\nType=String\nName=Технологический номер\nBytesPerChar=1\nDefault=10000000\nMemory=I\nSize=8\nAddr=$0000\n"
    "[Variable]\nType=integer\nName=Номер\nMemory=I\nAddr=$100\nSize=2\nReadOnly=1\n"
    "[Variable]\nType=datetime\nName=Дата\nMemory=I\nAddr=$110\nSize=6\nFormat=ulvas\n"
    "[Variable]\nType=integer\nName=Скорость\nMemory=I\nAddr=$120\nSize=4\nDefault=9600\n"
    "AllowedValue=9600\nAllowedValue=19200\n"
    "[Variable]\nType=special\nName=Перезапуск\nOnClick=CommandByte\nCommandByte=$56\n"
    "[Variable]\nType=floatarray\nName=Коэффициенты\nMemory=R\nAddr=$60\nSize=8\n"
    "Default0=7\nDefault1=9\nDecimal=2\nOnClick=CalibAnalog\n"
    "OnClickIntegerArgument=$10\nOnClickIntegerArgument=3\n"
    "OnClickIntegerArgument=$20\nOnClickIntegerArgument=1000\nOnClickIntegerArgument=5000\n"
    "[Variable]\nType=float\nName=V shift\nMemory=R\nAddr=$74\nSize=4\nDefault=-1\nDecimal=3\n"
    "OnClick=CalibVShiftQMT62\n";

// Memory exchanges and commands the converter saw, identification left out.
std::vector<std::string> Traffic(rd6emu::EmulatedConverter& aConverter)
{
    // Walks the converter's journal in order and keeps only entries named read, write or command,
    // so a test can compare the exact sequence of exchanges; an empty result means the converter
    // saw none of them.
    std::vector<std::string> kinds;
    for (const auto& entry : aConverter.Journal()) {
        const std::string kind = rd6emu::RequestKindName(entry.kind);
        if (kind == "read" || kind == "write" || kind == "command")
            kinds.push_back(kind);
    }
    // Returned in journal order, so two writes after a read appear as read, write, write.
    return kinds;
}

}  // namespace

// Qt Test runs init before each private slot and cleanup after it, so every test gets a fresh
// emulated converter, UDP listener, scheme and shown frame.
class TCMVariablesGridEditingTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void DoubleClickChoosesByClass();
    void CommandByteSendsOneCommandAndOpensNoEditor();
    void CalibAnalogAsksFromTheWorker();
    void RefusedCalibrationOpensTheClassEditor();
    void FailedProcedureIsShownAndChangesNothing();
    void ReportsReachTheBusyWindowAndTheHost();

private:
    int RowOf(const QString& aName) const;
    void DoubleClick(const QString& aName);
    // Double-clicks the variable's row; the modal window that opens, if any, is closed and its
    // class given (empty when none opened). The busy window is not counted: its caption goes
    // to FBusyCaption.
    QString ModalWindowOnDoubleClick(const QString& aName);
    TVariable& VariableNamed(const QString& aName) const;

    // Set by the polling timer in ModalWindowOnDoubleClick whenever the frame's busy window is the
    // active modal window; init does not reset it.
    QString FBusyCaption;

    // Created first in init and reset last in cleanup, so it outlives everything else the test
    // builds.
    std::unique_ptr<TExchangeContext> FContext;
    // The frame keeps a pointer to this link, so the link must live as long as the frame; cleanup
    // resets the frame first.
    TExchangeInterface FLink;
    std::shared_ptr<rd6emu::EmulatedConverter> FConverter;
    // Answers the frame's UDP requests on loopback by passing them to FConverter; it holds a
    // shared pointer to the converter.
    std::unique_ptr<rd6emu::UdpWayIn> FUdp;
    std::unique_ptr<TCMScheme> FScheme;
    // The scheme keeps a pointer to this member, which lives as long as the test object and so
    // outlives every scheme.
    TSchemeUserInterfaceL FUser;
    // Reset first in cleanup because it holds pointers to FScheme and FLink.
    std::unique_ptr<TCMVariablesGridFrame> FFrame;
};

void TCMVariablesGridEditingTest::init()
{
    FContext = std::make_unique<TExchangeContext>();
    FLink = TExchangeInterface {};
    FLink.FInterface = CExchangeInterfaceEthernetUDP;
    FLink.FIPAddress = FunctionLoopbackAddress();
    FLink.FUDPPort = rd6emu::EthernetUdpPort;
    // The converter is constructed with the identifying values it reports.
    FConverter = std::make_shared<rd6emu::EmulatedConverter>("12345678", 0x1015, "РД-6 r1.004 12345678");
    // Seeds the converter's I:$10 word before any exchange; it is written before ClearJournal at
    // the end of init, so it never appears in Traffic.
    FConverter->WriteMemory(rd6emu::ParseArea("I"), 0x10, std::vector<uint8_t> {0x01, 0x80});
    // Serves FConverter at the loopback address the link uses, on the same Ethernet UDP port.
    FUdp = std::make_unique<rd6emu::UdpWayIn>(std::vector<rd6emu::UdpEndpoint> {{FLink.FIPAddress, FConverter}},
                                              rd6emu::EthernetUdpPort, false);
    // The scheme text is parsed from memory as if it were a resource; a parse failure becomes a
    // test failure with the parser's message.
    try {
        FScheme = TCMScheme::FromResource(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(CTestScheme.data()), CTestScheme.size()));
    } catch (const std::exception& failure) {
        // QFAIL returns from init, so none of the later steps run on a missing scheme.
        QFAIL(failure.what());
    }
    // The user interface is attached before the frame sees the scheme, so every prompt from the
    // scheme goes through FUser.
    FScheme->SetUserInterface(&FUser);
    FFrame = std::make_unique<TCMVariablesGridFrame>();
    FFrame->SetCMScheme(FScheme.get());
    // Set before ShowGridVariables, so the frame has a link from its first display.
    FFrame->FPExchangeInterface = &FLink;
    FFrame->ShowGridVariables();
    // A fixed size keeps the name cell of every row of this short scheme inside the viewport,
    // where the double clicks land.
    FFrame->resize(490, 600);
    FFrame->show();
    // Clicks are only delivered once the window is really exposed.
    QVERIFY(QTest::qWaitForWindowExposed(FFrame.get()));
    // Anything the frame exchanged while being shown is dropped, so each test's Traffic starts
    // empty.
    FConverter->ClearJournal();
}

// Tears down in the reverse order of the dependencies: the frame before the scheme and link it
// points to, the UDP listener before the converter it serves, the context last.
void TCMVariablesGridEditingTest::cleanup()
{
    FFrame.reset();
    FScheme.reset();
    FUdp.reset();
    FConverter.reset();
    FContext.reset();
}

// Scans the name column's display text from the top and returns the first matching row, or -1 when
// no row has that name.
int TCMVariablesGridEditingTest::RowOf(const QString& aName) const
{
    const QAbstractItemModel& model = *FFrame->Grid()->model();
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.index(row, scName).data().toString() == aName)
            return row;
    return -1;
}

// Uses qFatal instead of a test failure when the row holds no variable, because a reference has to
// be returned; qFatal ends the whole run.
TVariable& TCMVariablesGridEditingTest::VariableNamed(const QString& aName) const
{
    TVariable* variable = FFrame->Model()->VariableAt(RowOf(aName));
    if (variable == nullptr)
        qFatal("no variable %s on the grid", qPrintable(aName));
    return *variable;
}

// Double-clicks the centre of the row's name cell; an unknown name fails the test and returns from
// here without clicking.
void TCMVariablesGridEditingTest::DoubleClick(const QString& aName)
{
    QTableView& grid = *FFrame->Grid();
    const int row = RowOf(aName);
    QVERIFY2(row >= 0, qPrintable(aName));
    DoubleClickThroughWindow(*grid.viewport(), grid.visualRect(grid.model()->index(row, scName)).center());
}

// The double click blocks while modal windows run their own event loops, and the 5 ms timer keeps
// firing inside those loops. That is how each window is seen and closed while DoubleClick is still
// running. If several windows open, the last one's class is returned.
QString TCMVariablesGridEditingTest::ModalWindowOnDoubleClick(const QString& aName)
{
    QString opened;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, &watch, [this, &opened] {
        QWidget* window = QApplication::activeModalWidget();
        // A window that is not yet visible is picked up on a later tick.
        if (window == nullptr || !window->isVisible())
            return;
        // The busy window is left open, because the procedure closes it itself when it ends.
        if (auto* busy = qobject_cast<TProgressForm*>(window)) {
            FBusyCaption = busy->windowTitle();
            return;
        }
        // A message box also reports its text, so one comparison checks both which window opened
        // and what it said.
        opened = QString::fromLatin1(window->metaObject()->className());
        if (auto* box = qobject_cast<QMessageBox*>(window))
            opened += u": "_s + box->text();
        window->close();
    });
    // The timer is a local, so it stops when this helper returns.
    watch.start();
    DoubleClick(aName);
    return opened;
}

// Each row of the small scheme is double-clicked once, and each variable class has its own
// expected outcome.
void TCMVariablesGridEditingTest::DoubleClickChoosesByClass()
{
    // Read-only: its hint, nothing edited.
    QString hint;
    // The handler is registered before the click so it is in place when the modal box blocks; it
    // clicks Ok, which ends the box's loop.
    WhenModalDialogShownAs<QMessageBox>([&hint](QMessageBox& aBox) {
        hint = aBox.text();
        aBox.button(QMessageBox::Ok)->click();
    });
    DoubleClick(u"Номер"_s);
    QCOMPARE(hint, u"Только для чтения"_s);

    // Date-time: no window at all.
    QCOMPARE(ModalWindowOnDoubleClick(u"Дата"_s), QString());
    // The date-time row neither opened a window nor marked the scheme as changed.
    QVERIFY(!FScheme->FChanged);

    // Allowed values: the list editor; the choice is kept in memory only.
    TVariable& speed = VariableNamed(u"Скорость"_s);
    // Both flags are set by hand so that clearing them shows up below as the effect of the edit.
    speed.FWasRead = true;
    speed.FWasWritten = true;
    // Only clickable variables open an editor, so this guards the rest of the case.
    QVERIFY(speed.IsClickable());
    WhenModalDialogShownAs<TEditVariableListForm>([](TEditVariableListForm& aForm) {
        // The combo box lists the two AllowedValue entries, 9600 and 19200; index 1 chooses 19200.
        QCOMPARE(aForm.cbValue->count(), 2);
        aForm.cbValue->setCurrentIndex(1);
        aForm.btOK->click();
    });
    DoubleClick(u"Скорость"_s);
    // Accepting the choice marks the scheme as changed and clears both exchange flags, because the
    // value in memory no longer matches the device.
    QVERIFY(FScheme->FChanged);
    QVERIFY(!speed.FWasRead);
    QVERIFY(!speed.FWasWritten);
    // The value cell shows the chosen 19200, and the empty traffic shows the edit never reached
    // the converter.
    QCOMPARE(FFrame->Grid()->model()->index(RowOf(u"Скорость"_s), scValue).data().toString(), u"19200"_s);
    QVERIFY(Traffic(*FConverter).empty());
}

// The CommandByte click must send exactly one command, open no window and leave the scheme
// unchanged.
void TCMVariablesGridEditingTest::CommandByteSendsOneCommandAndOpensNoEditor()
{
    QCOMPARE(ModalWindowOnDoubleClick(u"Перезапуск"_s), QString());
    QCOMPARE(Traffic(*FConverter), std::vector<std::string> {"command"});
    // Every command entry in the journal must carry the DWCommand code.
    for (const auto& entry : FConverter->Journal())
        if (rd6emu::RequestKindName(entry.kind) == "command")
            QCOMPARE(entry.code, rd6emu::DWCommand);
    QVERIFY(!FScheme->FChanged);
}

// The calibration's question box is answered Yes, and then the worker asks for two numbers in
// turn, typed as 4 and 20.
void TCMVariablesGridEditingTest::CalibAnalogAsksFromTheWorker()
{
    const std::vector<float> currents {4.0f, 20.0f};
    size_t prompts = 0;
    std::function<void()> nextPrompt;
    // A recursive lambda, held in a std::function captured by reference, so each prompt handler
    // can arm the next one.
    nextPrompt = [&] {
        // Each handler also checks that the busy window stays open underneath the number prompt.
        WhenModalDialogShown("TEditVariableNumberForm", [&](QWidget& aWindow) {
            auto& form = static_cast<TEditVariableNumberForm&>(aWindow);
            // Above the frame's busy window, which stays open under it.
            const auto* busy = FFrame->findChild<TProgressForm*>();
            QVERIFY(busy != nullptr);
            QCOMPARE(busy->windowTitle(), u"Коэффициенты"_s);
            form.sbValue->setFocus();
            form.sbValue->selectAll();
            // QString::number(4.0f) is "4", so the texts typed are "4" and then "20"; selectAll
            // makes the typed text replace the old value.
            QTest::keyClicks(form.sbValue, QString::number(currents[prompts]));
            ++prompts;
            // The next prompt's handler is armed before OK is clicked, so it is waiting when the
            // worker asks again; after the second prompt nothing more is armed.
            if (prompts < currents.size())
                nextPrompt();
            form.btOK->click();
        });
    };
    WhenModalDialogShown("QMessageBox", [&](QWidget& aWindow) {
        nextPrompt();
        // nextPrompt runs before Yes, so the first number handler is registered before the worker
        // can ask.
        static_cast<QMessageBox&>(aWindow).button(QMessageBox::Yes)->click();
    });
    DoubleClick(u"Коэффициенты"_s);
    // Exactly two prompts were answered, one for each current.
    QCOMPARE(prompts, currents.size());
    // The coefficients the calibration wrote, shown with Decimal=2.
    QCOMPARE(FFrame->Grid()->model()->index(RowOf(u"Коэффициенты"_s), scValue).data().toString(),
             u"0.00 | 250.00"_s);
    QVERIFY(FScheme->FChanged);
    // One read and then four writes, in that order, with no command.
    QCOMPARE(Traffic(*FConverter), (std::vector<std::string> {"read", "write", "write", "write", "write"}));
    // The busy window is gone once the procedure ends.
    QVERIFY(FFrame->findChild<TProgressForm*>() == nullptr);
}

// Answering No to the calibration question falls back to the float array's own editor, and nothing
// is exchanged.
void TCMVariablesGridEditingTest::RefusedCalibrationOpensTheClassEditor()
{
    QStringList captions;
    WhenModalDialogShown("QMessageBox", [&](QWidget& aWindow) {
        // The class editor, one window per element; the first is cancelled.
        WhenModalDialogShown("TEditVariableNumberForm", [&captions](QWidget& aForm) {
            captions << aForm.windowTitle();
            static_cast<TEditVariableNumberForm&>(aForm).btCancel->click();
        });
        // No refuses the calibration.
        static_cast<QMessageBox&>(aWindow).button(QMessageBox::No)->click();
    });
    DoubleClick(u"Коэффициенты"_s);
    // At least one element editor opened, and the first is for element 0 of the array.
    QVERIFY(!captions.isEmpty());
    QCOMPARE(captions.front(), u"Коэффициенты[0]"_s);
    // With the calibration refused and the editor cancelled, the converter saw nothing.
    QVERIFY(Traffic(*FConverter).empty());
}

void TCMVariablesGridEditingTest::FailedProcedureIsShownAndChangesNothing()
{
    // Without a link the exchange names what is missing.
    FFrame->FPExchangeInterface = nullptr;
    // With no link, the procedure's failure reaches the user as a message box with that text.
    QCOMPARE(ModalWindowOnDoubleClick(u"Перезапуск"_s), u"QMessageBox: Не задан интерфейс связи с прибором!"_s);
    // The failure sent nothing, changed nothing and left no busy window behind.
    QVERIFY(Traffic(*FConverter).empty());
    QVERIFY(!FScheme->FChanged);
    QVERIFY(FFrame->findChild<TProgressForm*>() == nullptr);
}

// The V shift procedure reports its progress to both the busy window and the frame's
// FOnExchangeProgress, 101 reports from 0 % to 100 %.
void TCMVariablesGridEditingTest::ReportsReachTheBusyWindowAndTheHost()
{
    // Seeds converter memory the procedure reads; the 0.25 float goes into R:4 as raw host-order
    // bytes, and the same 0.25 is the value the grid is expected to show as 0.250 at the end.
    FConverter->WriteMemory(rd6emu::ParseArea("I"), 0x1800, std::vector<uint8_t> {0x81, 0x00});
    std::vector<uint8_t> shift(4);
    const float value = 0.25f;
    std::memcpy(shift.data(), &value, shift.size());
    FConverter->WriteMemory(rd6emu::ParseArea("R"), 4, shift);
    QStringList reports;
    // Every progress comment is collected, in order, for the checks after the click.
    FFrame->FOnExchangeProgress = [&reports](const std::string& aComment) {
        reports << QString::fromStdString(aComment);
    };

    // The waits take no time, but the last one lasts until the busy window shows the last report.
    const QString lastReport = u"Калибровка (100 %)..."_s;
    // The mutex guards both lastShown and the sleep count, which the worker's Sleep and the GUI
    // timer share.
    std::mutex mutex;
    std::condition_variable shown;
    bool lastShown = false;
    int sleeps = 0;
    TSchemeClock clock;
    // Replaces the scheme clock's Sleep: each call returns at once except the 101st, which waits
    // up to 30 s for the GUI timer to see the last report on the busy window, so the worker cannot
    // close the window before that report is shown.
    clock.Sleep = [&](std::chrono::milliseconds) {
        std::unique_lock lock(mutex);
        if (++sleeps == 101)
            shown.wait_for(lock, std::chrono::seconds(30), [&lastShown] { return lastShown; });
    };
    // Keeps the previous clock so it can be put back after the click.
    const TSchemeClock previous = SetSchemeClock(clock);
    QTimer watch;
    watch.setInterval(5);
    // Runs inside the modal loops: once the busy window titled V shift shows the last report, it
    // sets lastShown under the lock and wakes the waiting Sleep.
    connect(&watch, &QTimer::timeout, &watch, [&] {
        const auto* busy = FFrame->findChild<TProgressForm*>();
        if (busy == nullptr || busy->lbLabel->text() != lastReport || busy->windowTitle() != u"V shift"_s)
            return;
        const std::lock_guard lock(mutex);
        lastShown = true;
        shown.notify_all();
    });
    watch.start();
    // The Yes to the question arms a handler for the hint box that follows, which is answered Ok.
    WhenModalDialogShown("QMessageBox", [](QWidget& aQuestion) {
        WhenModalDialogShown("QMessageBox", [](QWidget& aHint) {
            static_cast<QMessageBox&>(aHint).button(QMessageBox::Ok)->click();
        });
        static_cast<QMessageBox&>(aQuestion).button(QMessageBox::Yes)->click();
    });
    DoubleClick(u"V shift"_s);
    // Restores the clock before the checks, so a failed check leaves no test clock in place.
    SetSchemeClock(previous);

    // Proves the busy window really showed the 100 % report, not just that the frame was given it.
    QVERIFY(lastShown);
    // All 101 reports reached the host, from 0 % to 100 %.
    QCOMPARE(reports.size(), 101);
    QCOMPARE(reports.front(), u"Калибровка (0 %)..."_s);
    QCOMPARE(reports.back(), lastReport);
    // The value shown with Decimal=3 matches the 0.25 seeded in memory.
    QCOMPARE(FFrame->Grid()->model()->index(RowOf(u"V shift"_s), scValue).data().toString(), u"0.250"_s);
    QVERIFY(FScheme->FChanged);
}

RD6_CONFIGURATOR_TEST_MAIN(TCMVariablesGridEditingTest)
#include "CMVariablesGridEditingTest.moc"
