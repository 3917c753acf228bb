// The variables grid's exchange passes over the embedded converter scheme, against a converter
// that rd6emu serves on USB (umockdev) or on UDP (a loopback address of this test's own), as
// RD6_TEST_LINK says: "usb" or "udp:<address>". Every test function is a ctest entry of its own,
// run once per link. The events the frame fires, the rows' flash colours and values, the
// converter's journal and the report file are what is checked.
#include "CMSchemeUnit.h"
#include "CMVariablesGridLUnit.h"
#include "ConfiguratorTestMain.h"
#include "EmbeddedConverterScheme.h"
#include "EmulatorControlClient.h"
#include "ExceptionUnit.h"
#include "ExchangeContextUnit.h"
#include "ExchangeInterfaceLinuxUnit.h"
#include "IniFileEditLockUnit.h"
#include "ModalDialogDriverUnit.h"
#include "ProgressUnit.h"
#include "ReportBlockUnit.h"
#include "SchemeEnvironmentUnit.h"
#include "SchemeUserInterfaceLUnit.h"
#include "SeparatorUnit.h"
#include "VariableUnit.h"

#include <QAction>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QTableView>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr const char* CKey = "12345678";
constexpr uint8_t CIdentifyCommand = 0x8F;
// The gateway, the fourth variable read (after the tech number, the address and the mask).
constexpr uint32_t CGatewayAddress = 0x18;
const QString CGateway = u"Шлюз"_s;

TExchangeInterface LinkFromEnvironment()
{
    const QString link = qEnvironmentVariable("RD6_TEST_LINK");
    TExchangeInterface result;
    if (link == u"usb"_s) {
        result.FInterface = CExchangeInterfaceUSB;
        result.FTechNumber = CKey;
    } else if (link.startsWith(u"udp:"_s)) {
        result.FInterface = CExchangeInterfaceEthernetUDP;
        result.FIPAddress = link.mid(4).toStdString();
        result.FUDPPort = CDefaultUDPPort;
    } else {
        qFatal("RD6_TEST_LINK is neither usb nor udp:<address>");
    }
    return result;
}

QString FromUtf8(const std::string& aText)
{
    return QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size()));
}

QString ColourName(const TDisplayColor& aColor)
{
    if (aColor.FR == 50 && aColor.FG == 200 && aColor.FB == 0)
        return u"green"_s;
    if (aColor.FR == 200 && aColor.FG == 0 && aColor.FB == 0)
        return u"red"_s;
    if (aColor.FR == 0 && aColor.FG == 0 && aColor.FB == 0)
        return u"none"_s;
    return u"other"_s;
}

QStringList FileLines(const std::string& aPath)
{
    QFile file(QString::fromStdString(aPath));
    if (!file.open(QIODevice::ReadOnly))
        return {u"<unreadable>"_s};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // The file ends with a line end.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

std::set<std::string> FolderEntries(const std::string& aFolder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(aFolder))
        names.insert(entry.path().filename().string());
    return names;
}

// The stamps a block opened from aFrom to aTo may carry, one for each second.
QStringList StampsBetween(const QDateTime& aFrom, const QDateTime& aTo)
{
    const QLocale locale = QLocale::system();
    QStringList stamps;
    for (QDateTime at = aFrom; at <= aTo.addSecs(1); at = at.addSecs(1))
        stamps << u"["_s + locale.toString(at.date(), QLocale::ShortFormat) + u' ' +
                      locale.toString(at.time(), QLocale::LongFormat) + u"]"_s;
    return stamps;
}

}  // namespace

class TCMVariablesGridPassesTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void ReadPassEventsAndReadsEachByteOnce();
    void FailureFromAVariableStopsThePass_data();
    void FailureFromAVariableStopsThePass();
    void RaisingExchangeCountsAsFailed_data();
    void RaisingExchangeCountsAsFailed();
    void DeviceRequirements_data();
    void DeviceRequirements();
    void IgnoredRequirementsReadNoIdentification();
    void ReportBlocks();
    void ReportWaitsForAnotherWriterBehindTheBusyWindow();
    void KeysAndMenusDuringAPassStartNothing();
    void SingleExchanges();

private:
    TVariable& VariableNamed(const QString& aName) const;
    int RowOf(const QString& aName) const;
    // The converter's memory reads since the journal was last cleared: (area code, first byte, count).
    std::vector<std::tuple<uint8_t, uint32_t, size_t>> Reads();
    int IdentifyCommands();
    QStringList ProgressOf(const char* aVerb, const std::vector<TVariable*>& aVariables,
                           bool (TVariable::*aTakes)() const) const;

    std::unique_ptr<TExchangeContext> FContext;
    TExchangeInterface FLink;
    rd6emu::EmulatorControlClient FEmulator;
    std::unique_ptr<TCMScheme> FScheme;
    TSchemeUserInterfaceL FUser;
    std::unique_ptr<TCMVariablesGridFrame> FFrame;
    // The tech number first, as the configuration window reads it, then the scheme's variables.
    std::vector<TVariable*> FAll;
    QStringList FEvents;
    // The host's End raises its text on failure, as the configuration window's does.
    bool FEndRaises = false;
};

void TCMVariablesGridPassesTest::init()
{
    FContext = std::make_unique<TExchangeContext>();
    FLink = LinkFromEnvironment();
    FScheme = EmbeddedConverterScheme();
    FScheme->FIgnoreRequirements = true;
    FScheme->SetUserInterface(&FUser);
    FAll = {FScheme->FTechNumber.get()};
    for (const auto& variable : FScheme->FVariables)
        FAll.push_back(variable.get());
    // Values other than the defaults: 192.168.7.9, 255.255.0.0, 192.168.7.1.
    FEmulator.WriteMemory(CKey, "I", 0x10, {9, 7, 168, 192, 0, 0, 255, 255, 1, 7, 168, 192});

    FEvents.clear();
    FEndRaises = false;
    FFrame = std::make_unique<TCMVariablesGridFrame>();
    FFrame->FOnExchangeStart = [this](const std::string& aComment) { FEvents << u"start: "_s + FromUtf8(aComment); };
    FFrame->FOnExchangeProgress = [this](const std::string& aComment) {
        FEvents << u"progress: "_s + FromUtf8(aComment);
    };
    FFrame->FOnExchangeEnd = [this](bool aSuccess, const std::string& aComment) {
        FEvents << (aSuccess ? u"end OK: "_s : u"end failed: "_s) + FromUtf8(aComment);
        if (!aSuccess && FEndRaises)
            throw Exception(aComment);
    };
    FFrame->FOnVariablesUpdated = [this] { FEvents << u"updated"_s; };
    FFrame->SetCMScheme(FScheme.get());
    FFrame->FPExchangeInterface = &FLink;
    FFrame->ShowGridVariables();
    FFrame->resize(490, 800);
    FFrame->show();
    QVERIFY(QTest::qWaitForWindowExposed(FFrame.get()));
    FEvents.clear();
    FEmulator.ClearJournal(CKey);
}

void TCMVariablesGridPassesTest::cleanup()
{
    FFrame.reset();
    FScheme.reset();
    FContext.reset();
    FEmulator.ClearFaults(CKey);
}

int TCMVariablesGridPassesTest::RowOf(const QString& aName) const
{
    const QAbstractItemModel& model = *FFrame->Grid()->model();
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.index(row, scName).data().toString() == aName)
            return row;
    return -1;
}

TVariable& TCMVariablesGridPassesTest::VariableNamed(const QString& aName) const
{
    for (TVariable* variable : FAll)
        if (FromUtf8(variable->FName) == aName)
            return *variable;
    qFatal("no variable %s", qPrintable(aName));
}

std::vector<std::tuple<uint8_t, uint32_t, size_t>> TCMVariablesGridPassesTest::Reads()
{
    std::vector<std::tuple<uint8_t, uint32_t, size_t>> reads;
    for (const auto& entry : FEmulator.Journal(CKey))
        if (entry.kind == "read")
            reads.emplace_back(entry.code, entry.address, entry.count);
    return reads;
}

int TCMVariablesGridPassesTest::IdentifyCommands()
{
    const auto journal = FEmulator.Journal(CKey);
    return static_cast<int>(std::count_if(journal.begin(), journal.end(), [](const auto& aEntry) {
        return aEntry.kind == "command" && aEntry.code == CIdentifyCommand;
    }));
}

// The progress texts of a pass: "<verb> "<name>" (<position>/<count>)" for each variable it
// takes, positions counting the others too.
QStringList TCMVariablesGridPassesTest::ProgressOf(const char* aVerb, const std::vector<TVariable*>& aVariables,
                                                   bool (TVariable::*aTakes)() const) const
{
    QStringList texts;
    for (size_t i = 0; i < aVariables.size(); ++i)
        if ((aVariables[i]->*aTakes)())
            texts << u"progress: %1 \"%2\" (%3/%4)"_s.arg(QString::fromUtf8(aVerb), FromUtf8(aVariables[i]->FName))
                         .arg(i + 1)
                         .arg(aVariables.size());
    return texts;
}

void TCMVariablesGridPassesTest::ReadPassEventsAndReadsEachByteOnce()
{
    QVERIFY(FFrame->ReadVariables(FAll));

    QStringList expected {u"start: "_s};
    expected << ProgressOf("Чтение", FAll, &TVariable::IsReadable);
    expected << u"end OK: Чтение: OK"_s << u"updated"_s;
    QCOMPARE(FEvents, expected);
    QCOMPARE(FEvents.at(1), u"progress: Чтение \"Технологический номер\" (1/25)"_s);
    QCOMPARE(FEvents.at(2), u"progress: Чтение \"IP-адрес\" (2/25)"_s);
    QCOMPARE(FFrame->Grid()->model()->index(RowOf(u"IP-адрес"_s), scValue).data().toString(), u"192.168.7.9"_s);
    QCOMPARE(FromUtf8(FScheme->FTechNumber->GetValueForList()), QString::fromLatin1(CKey));
    for (const TVariable* variable : FAll)
        if (variable->IsReadable())
            QCOMPARE(ColourName(variable->FDisplayColor), u"green"_s);

    // Variables that share device memory cost one read: no byte is asked for twice.
    auto reads = Reads();
    QVERIFY(!reads.empty());
    std::sort(reads.begin(), reads.end());
    for (size_t i = 1; i < reads.size(); ++i) {
        const auto& [area, address, count] = reads[i - 1];
        if (std::get<0>(reads[i]) == area)
            QVERIFY2(address + count <= std::get<1>(reads[i]),
                     qPrintable(u"read twice from %1"_s.arg(std::get<1>(reads[i]), 0, 16)));
    }

    // F5 on the first heading reads its section again, from the device.
    FEvents.clear();
    FEmulator.ClearJournal(CKey);
    FEmulator.WriteMemory(CKey, "I", 0x10, {10, 7, 168, 192});
    const TSeparator* section = FFrame->Model()->SeparatorAt(0);
    QVERIFY(section != nullptr);
    FFrame->Grid()->setCurrentIndex(FFrame->Grid()->model()->index(0, scName));
    QTest::keyClick(FFrame->Grid(), Qt::Key_F5);
    expected = QStringList {u"start: "_s};
    expected << ProgressOf("Чтение", section->FVariables, &TVariable::IsReadable);
    expected << u"end OK: Чтение: OK"_s << u"updated"_s;
    QCOMPARE(FEvents, expected);
    QVERIFY(!Reads().empty());
    QCOMPARE(FFrame->Grid()->model()->index(RowOf(u"IP-адрес"_s), scValue).data().toString(), u"192.168.7.10"_s);
}

void TCMVariablesGridPassesTest::FailureFromAVariableStopsThePass_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("endRaises");
    QTest::newRow("silent") << u"silent"_s << false;
    QTest::newRow("garbage") << u"garbage"_s << false;
    QTest::newRow("silent, End raises") << u"silent"_s << true;
}

void TCMVariablesGridPassesTest::FailureFromAVariableStopsThePass()
{
    QFETCH(QString, fault);
    QFETCH(bool, endRaises);
    FEndRaises = endRaises;
    std::map<const TVariable*, std::string> before;
    for (const TVariable* variable : FAll)
        before[variable] = variable->GetValueForList();
    FEmulator.SetFaultFrom(CKey, fault.toStdString(), "read", "I", CGatewayAddress);

    // End's own exception leaves the pass once the grid is rebuilt.
    QString raised;
    try {
        QVERIFY(!FFrame->ReadVariables(FAll));
    } catch (const std::exception& failure) {
        raised = FromUtf8(failure.what());
    }
    QCOMPARE(raised, endRaises ? u"Чтение: ошибка!"_s : QString());

    QCOMPARE(FEvents.mid(FEvents.size() - 2), (QStringList {u"end failed: Чтение: ошибка!"_s, u"updated"_s}));
    QCOMPARE(FEvents.at(FEvents.size() - 3), u"progress: Чтение \"Шлюз\" (4/25)"_s);
    const QAbstractItemModel& model = *FFrame->Grid()->model();
    QCOMPARE(model.index(RowOf(u"IP-адрес"_s), scValue).data().toString(), u"192.168.7.9"_s);
    QCOMPARE(model.index(RowOf(u"Маска"_s), scValue).data().toString(), u"255.255.0.0"_s);
    bool failedSeen = false;
    for (const TVariable* variable : FAll) {
        const QString name = FromUtf8(variable->FName);
        if (name == CGateway) {
            failedSeen = true;
            QCOMPARE(ColourName(variable->FDisplayColor), u"red"_s);
            QCOMPARE(variable->GetValueForList(), before[variable]);
        } else if (failedSeen) {
            QVERIFY2(ColourName(variable->FDisplayColor) == u"none"_s, qPrintable(name));
            QVERIFY2(variable->GetValueForList() == before[variable], qPrintable(name));
            QVERIFY2(!variable->FWasRead, qPrintable(name));
        } else if (variable->IsReadable()) {
            QVERIFY2(ColourName(variable->FDisplayColor) == u"green"_s, qPrintable(name));
        }
    }
}

void TCMVariablesGridPassesTest::RaisingExchangeCountsAsFailed_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<bool>("endRaises");
    QTest::newRow("read") << false << false;
    QTest::newRow("read, End raises") << false << true;
    QTest::newRow("write") << true << false;
    QTest::newRow("write, End raises") << true << true;
}

void TCMVariablesGridPassesTest::RaisingExchangeCountsAsFailed()
{
    QFETCH(bool, write);
    QFETCH(bool, endRaises);
    FEndRaises = endRaises;
    // A link of kind 0 raises at the first exchange.
    TExchangeInterface unset;
    FFrame->FPExchangeInterface = &unset;
    const std::string report = FScheme->GetReportFile();
    std::filesystem::remove(report);

    QString raised;
    try {
        if (write)
            FFrame->WriteVariables(FAll);
        else
            FFrame->ReadVariables(FAll);
    } catch (const std::exception& failure) {
        raised = FromUtf8(failure.what());
    }
    // The exchange's own failure is the one raised, not End's.
    QCOMPARE(raised, FromUtf8(RSExchangeInterfaceNotSet));
    const QString verb = write ? u"Запись"_s : u"Чтение"_s;
    QStringList expected {u"start: "_s, u"progress: %1 \"Технологический номер\" (1/25)"_s.arg(verb),
                          u"end failed: %1: ошибка!"_s.arg(verb)};
    if (write) {
        // The tech number is factory-only, never written: the first writable one is the address.
        expected[1] = u"progress: Запись \"IP-адрес\" (2/25)"_s;
        QCOMPARE(FileLines(report).size(), 2);  // the block's head, saved all the same
    } else {
        expected << u"updated"_s;
    }
    QCOMPARE(FEvents, expected);
    QCOMPARE(ColourName(write ? VariableNamed(u"IP-адрес"_s).FDisplayColor : FScheme->FTechNumber->FDisplayColor),
             u"red"_s);
    QVERIFY(Reads().empty());
}

void TCMVariablesGridPassesTest::DeviceRequirements_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QString>("refusal");  // empty: the device suits the scheme
    QTest::newRow("PID 1015") << u"РД-6 r1.004 12345678 PID=1015"_s << true << QString();
    QTest::newRow("PID 1016") << u"РД-6 r1.004 12345678 PID=1016"_s << true
                              << u"Программа не предназначена для работы с приборами с Product ID 0x1016!"_s;
    QTest::newRow("no PID") << u"РД-6 r1.004 12345678"_s << true
                            << u"Программа не предназначена для работы с приборами с Product ID 0xFFFFFFFF!"_s;
    QTest::newRow("version 2") << u"РД-6 r2.001 12345678 PID=1015"_s << true
                               << u"Программа не предназначена для работы с приборами с версией прошивки 2!"_s;
    QTest::newRow("unreadable") << u"РД-6 r1.004 12345678 PID=1015"_s << false << u"abort"_s;
}

void TCMVariablesGridPassesTest::DeviceRequirements()
{
    QFETCH(QString, id);
    QFETCH(bool, answers);
    QFETCH(QString, refusal);
    FScheme->FIgnoreRequirements = false;
    FEmulator.SetId(CKey, id.toStdString());
    if (!answers)
        FEmulator.SetFault(CKey, "silent");

    QString raised;
    try {
        QVERIFY(FFrame->ReadVariables(FAll));
    } catch (const EAbort&) {
        raised = u"abort"_s;
    } catch (const std::exception& failure) {
        raised = FromUtf8(failure.what());
    }
    QCOMPARE(raised, refusal);
    const QStringList check {u"start: Чтение ID прибора"_s,
                             answers ? u"end OK: Чтение ID прибора: OK"_s : u"end failed: Чтение ID прибора: ошибка!"_s};
    QCOMPARE(FEvents.mid(0, 2), check);
    if (refusal.isEmpty()) {
        QCOMPARE(FEvents.at(2), u"start: "_s);
        QCOMPARE(FEvents.back(), u"updated"_s);
    } else {
        // The pass never began: no events of its own, nothing read.
        QCOMPARE(FEvents.size(), 2);
        QVERIFY(Reads().empty());
    }
}

void TCMVariablesGridPassesTest::IgnoredRequirementsReadNoIdentification()
{
    // The first pass finds the converter (on USB by identifying it).
    QVERIFY(FFrame->ReadVariables(FAll));
    FEmulator.ClearJournal(CKey);
    QVERIFY(FFrame->ReadVariables(FAll));
    QCOMPARE(IdentifyCommands(), 0);
    QVERIFY(!FEvents.contains(u"start: Чтение ID прибора"_s));

    FScheme->FIgnoreRequirements = false;
    FEmulator.ClearJournal(CKey);
    QVERIFY(FFrame->ReadVariables(FAll));
    QCOMPARE(IdentifyCommands(), 1);
}

void TCMVariablesGridPassesTest::ReportBlocks()
{
    QVERIFY(FFrame->ReadVariables(FAll));
    const std::string report = FScheme->GetReportFile();
    const std::filesystem::path path(report);
    // Named after the device.
    QCOMPARE(QString::fromStdString(path.filename().string()),
             QString::fromLatin1(CKey) + u"."_s + QString::fromStdString(ProgramBaseName()) + u".log"_s);
    const QString description = FromUtf8(FLink.CreateDescription());

    // The first block opens the file; every writable variable is written, changed or not.
    FEvents.clear();
    const QDateTime before = QDateTime::currentDateTime();
    QVERIFY(FFrame->WriteVariables(FAll));
    const QStringList stamps = StampsBetween(before, QDateTime::currentDateTime());
    QCOMPARE(FEvents.back(), u"end OK: Запись: OK"_s);
    const QStringList first = FileLines(report);
    QVERIFY2(first.size() > 2, qPrintable(first.join(u'\n')));
    QVERIFY2(stamps.contains(first[0]), qPrintable(first[0] + u" not in "_s + stamps.join(u", "_s)));
    QCOMPARE(first[1], description);
    QVERIFY(first[2].startsWith(u"IP-адрес @ I:0x"_s));
    for (const QString& line : first.mid(2))
        QVERIFY2(line.endsWith(u"-> OK"_s), qPrintable(line));

    // A later block follows an empty line.
    QVERIFY(FFrame->WriteVariables(FAll));
    const QStringList second = FileLines(report);
    QCOMPARE(second.mid(0, first.size()), first);
    QCOMPARE(second.at(first.size()), QString());
    QVERIFY(second.at(first.size() + 1).startsWith(u'['));
    QCOMPARE(second.at(first.size() + 2), description);

    // A failed write pass stops at its variable and still saves its block, also when End
    // raises, as the configuration window's does.
    FEvents.clear();
    FEndRaises = true;
    FEmulator.SetFaultFrom(CKey, "silent", "write", "I", CGatewayAddress);
    QString raised;
    try {
        FFrame->WriteVariables(FAll);
    } catch (const Exception& failure) {
        raised = FromUtf8(failure.what());
    }
    FEndRaises = false;
    QCOMPARE(raised, u"Запись: ошибка!"_s);
    QCOMPARE(FEvents.back(), u"end failed: Запись: ошибка!"_s);
    FEmulator.ClearFaults(CKey);
    const QStringList third = FileLines(report);
    QCOMPARE(third.mid(0, second.size()), second);
    QCOMPARE(third.at(second.size()), QString());
    QVERIFY(third.back().startsWith(u"Шлюз @ I:0x18"_s));
    QVERIFY2(third.back().endsWith(u"-> ошибка!"_s), qPrintable(third.back()));
    QCOMPARE(FolderEntries(path.parent_path()), (std::set<std::string> {path.filename().string(),
                                                                       path.filename().string() + ".lock"}));

    // A report folder that cannot be written (a file stands where it should be, which stops
    // root too): the pass writes and ends well, then EReportNotSaved tells why.
    std::filesystem::remove_all(path.parent_path());
    std::ofstream(path.parent_path()).flush();
    FEvents.clear();
    QVERIFY_THROWS_EXCEPTION(EReportNotSaved, FFrame->WriteVariables(FAll));
    QCOMPARE(FEvents.back(), u"end OK: Запись: OK"_s);
    QVERIFY(std::filesystem::is_regular_file(path.parent_path()));
}

void TCMVariablesGridPassesTest::ReportWaitsForAnotherWriterBehindTheBusyWindow()
{
    QVERIFY(FFrame->ReadVariables(FAll));
    const std::string report = FScheme->GetReportFile();
    // Another writer holds the report's lock (an open file of its own: flock belongs to it).
    const int holder = ::open(TIniFileEditLock::LockFileName(report).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX), 0);
    // The GUI thread keeps running while the save waits: the busy window shows, and the other
    // writer lets go while it is open.
    QString label;
    WhenModalDialogShown("TProgressForm", [&](QWidget& aBusy) {
        label = static_cast<TProgressForm&>(aBusy).lbLabel->text();
        ::close(holder);
    });
    FEvents.clear();
    QVERIFY(FFrame->WriteVariables(FAll));
    QCOMPARE(FEvents.back(), u"end OK: Запись: OK"_s);
    QCOMPARE(label, u"Сохранение отчёта..."_s);
    const QStringList lines = FileLines(report);
    QVERIFY2(lines.size() > 2, qPrintable(lines.join(u'\n')));
    QCOMPARE(lines[1], FromUtf8(FLink.CreateDescription()));
}

void TCMVariablesGridPassesTest::KeysAndMenusDuringAPassStartNothing()
{
    // While the first variable is read on the worker, the GUI thread handles F5 and a menu
    // item: neither may start a second exchange beside the running one.
    QTableView& grid = *FFrame->Grid();
    grid.setCurrentIndex(grid.model()->index(RowOf(u"IP-адрес"_s), scName));
    bool posted = false;
    FFrame->FOnExchangeProgress = [&](const std::string&) {
        if (std::exchange(posted, true))
            return;
        QTimer::singleShot(0, &grid, [&grid] { QTest::keyClick(&grid, Qt::Key_F5); });
        QTimer::singleShot(0, FFrame.get(), [this] { FFrame->findChild<QAction*>(u"miReadVariable"_s)->trigger(); });
    };
    QVERIFY(FFrame->ReadVariables(FAll));
    QVERIFY(posted);
    QCOMPARE(FEvents, (QStringList {u"start: "_s, u"end OK: Чтение: OK"_s, u"updated"_s}));
    // Afterwards they work again.
    QTest::keyClick(&grid, Qt::Key_F5);
    QCOMPARE(FEvents.mid(3), (QStringList {u"start: Чтение \"IP-адрес\""_s, u"updated"_s,
                                           u"end OK: Чтение \"IP-адрес\": OK"_s}));
}

void TCMVariablesGridPassesTest::SingleExchanges()
{
    QTableView& grid = *FFrame->Grid();
    TVariable& address = VariableNamed(u"IP-адрес"_s);
    const int row = RowOf(u"IP-адрес"_s);
    grid.setCurrentIndex(grid.model()->index(row, scName));

    // F5: the variable alone, from the device; the grid is rebuilt before End.
    QTest::keyClick(&grid, Qt::Key_F5);
    QCOMPARE(FEvents, (QStringList {u"start: Чтение \"IP-адрес\""_s, u"updated"_s,
                                    u"end OK: Чтение \"IP-адрес\": OK"_s}));
    QCOMPARE(Reads().size(), size_t {1});
    QCOMPARE(ColourName(address.FDisplayColor), u"green"_s);

    // Through a cache that holds its bytes: nothing read, unless the variable may not be cached.
    TUlvasMemoryCaches cache;
    QVERIFY(address.CachedReadFromDevice(FLink, cache));
    for (const bool doNotCache : {false, true}) {
        address.FDoNotCache = doNotCache;
        FEmulator.ClearJournal(CKey);
        QVERIFY(FFrame->ReadVariable(address, &cache));
        QCOMPARE(Reads().size(), size_t {doNotCache ? 1u : 0u});
    }

    // F9: the variable alone, its block (head and one write-log line) saved.
    FEvents.clear();
    const std::string report = FScheme->GetReportFile();
    QTest::keyClick(&grid, Qt::Key_F9);
    QCOMPARE(FEvents, (QStringList {u"start: Запись \"IP-адрес\""_s, u"end OK: Запись \"IP-адрес\": OK"_s}));
    const QStringList block = FileLines(report);
    QCOMPARE(block.size(), 3);
    QCOMPARE(block[1], FromUtf8(FLink.CreateDescription()));
    QCOMPARE(block[2], u"IP-адрес @ I:0x10 (4) = 192.168.7.9 {09 07 A8 C0} -> OK"_s);
}

RD6_CONFIGURATOR_TEST_MAIN(TCMVariablesGridPassesTest)
#include "CMVariablesGridPassesTest.moc"
