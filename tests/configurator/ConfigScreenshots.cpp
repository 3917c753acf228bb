// Saves pictures of the configuration window's parts for review: ConfigScreenshots <folder>.
// Runs under rd6emu with two converters on USB, "12345678" and "87654321":
//   rd6emu -q --usb "12345678:0x1015:РД-6 r1.004 12345678 PID=1015"
//             --usb "87654321:0x1015:РД-6 r1.002 87654321 PID=1015" -- ConfigScreenshots <folder>
// scripts/config-screenshots.sh runs it on a virtual X server; ctest on the offscreen platform.
//
// The configuration window reads the first converter behind its busy window. The value editors
// open from the variables grid by a double click, as a user opens them, on the converter scheme
// with a few test variables after it (the kinds the converter itself does not have), each
// filled from the first converter. The pick list is the one of a USB discovery in the port
// dialog. Every window is left with Cancel.
#include "CMSchemeUnit.h"
#include "CMVariablesGridLUnit.h"
#include "CodePage1251Unit.h"
#include "EditVariableNumberUnit.h"
#include "EditVariableStringUnit.h"
#include "EmbeddedResourcesUnit.h"
#include "EmulatorControlClient.h"
#include "ExchangeContextUnit.h"
#include "ExchangeInterfaceLinuxUnit.h"
#include "ExchangeInterfaceSettingsLFrame.h"
#include "FadedFlashUnit.h"
#include "Int64SpinBoxUnit.h"
#include "ModalDialogDriverUnit.h"
#include "ProgressUnit.h"
#include "RD6ConfigurationLUnit.h"
#include "RD6SettingsLUnit.h"
#include "SchemeUserInterfaceLUnit.h"
#include "StringGridSelectionUnit.h"
#include "VariableUnit.h"
#include "WindowPictureUnit.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

const std::string CConverterKey = "12345678";

// How long each answer of the converter is held back while the busy window is being taken.
constexpr unsigned CSlowAnswerMs = 100;

// What the converter scheme lacks: a float within limits, a float array, a float with allowed
// values and a text, in the configuration area past the converter's own settings.
const std::string CTestVariables =
    "\r\n[Separator]\r\nText=Тестовые параметры\r\n"
    "[Variable]\r\nType=Float\r\nName=Коэффициент усиления\r\nMemory=I\r\nAddr=$0100\r\nSize=4\r\n"
    "Decimal=3\r\nDefault=1\r\nMinValue=0.5\r\nMaxValue=2\r\n"
    "[Variable]\r\nType=FloatArray\r\nName=Калибровка, K и B\r\nMemory=I\r\nAddr=$0104\r\nSize=8\r\n"
    "Decimal=3\r\nDefault0=1\r\nDefault1=0\r\n"
    "[Variable]\r\nType=Float\r\nName=Частота сети, Гц\r\nMemory=I\r\nAddr=$010C\r\nSize=4\r\n"
    "Decimal=1\r\nDefault=50\r\nAllowedValue=50\r\nAllowedValue=60\r\n"
    "[Variable]\r\nType=String\r\nName=Название прибора\r\nMemory=I\r\nAddr=$0110\r\nSize=16\r\n"
    "BytesPerChar=1\r\nMinLength=4\r\nDefault=РД-6\r\n";

void AppendFloat(std::vector<std::uint8_t>& aBytes, float aValue)
{
    const auto bits = std::bit_cast<std::uint32_t>(aValue);
    for (int shift = 0; shift < 32; shift += 8)
        aBytes.push_back(static_cast<std::uint8_t>(bits >> shift));
}

// The test variables' values in the converter's memory, so that each editor opens on a value read.
void StoreTestValues(rd6emu::EmulatorControlClient& aEmulator)
{
    std::vector<std::uint8_t> bytes;
    for (const float value : {1.25f, 1.002f, -0.015f, 50.0f})
        AppendFloat(bytes, value);
    std::string name = Utf8ToCp1251("РД-6 цех №3");
    name.resize(16, '\0');
    bytes.insert(bytes.end(), name.begin(), name.end());
    aEmulator.WriteMemory(CConverterKey, "I", 0x100, bytes);
}

TExchangeInterface ConverterLink()
{
    TExchangeInterface link;
    link.FInterface = CExchangeInterfaceUSB;
    link.FTechNumber = CConverterKey;
    return link;
}

class TPictures {
public:
    explicit TPictures(const QDir& aFolder) : FFolder(aFolder) {}

    bool Save(QWidget& aWindow, const QString& aName)
    {
        const bool saved = SaveWindowPicture(aWindow, FFolder, aName);
        FFailed = FFailed || !saved;
        return saved;
    }
    void Fail(const QString& aWhy)
    {
        std::fprintf(stderr, "%s\n", qPrintable(aWhy));
        FFailed = true;
    }
    bool Failed() const { return FFailed; }

private:
    QDir FFolder;
    bool FFailed = false;
};

// One editor picture: the row whose name the grid shows, the picture's file, and what the user
// does in the editor before it is taken (false: it did not go as meant).
struct TEditorPicture {
    QString Row;
    QString File;
    std::function<bool(QWidget& aEditor)> User;
};

// The user types aKey (a character the field takes) at the end and takes it back, so that the
// field checks its text and OK is enabled; false when the text did not come back as it was.
std::function<bool(QWidget&)> TypeAndTakeBack(Qt::Key aKey)
{
    return [aKey](QWidget& aEditor) {
        QLineEdit& field = *aEditor.findChild<QLineEdit*>(u"edValue"_s);
        const QString before = field.text();
        field.setFocus();
        field.end(false);
        QTest::keyClick(&field, aKey);
        QTest::keyClick(&field, Qt::Key_Backspace);
        return field.text() == before;
    };
}

// What leaving the box does: the hexadecimal box takes in its text and shows it as "0x…".
bool LeaveTheBox(QWidget& aEditor)
{
    TInt64SpinBox& box = *aEditor.findChild<TInt64SpinBox*>();
    box.ApplyText();
    return box.text().startsWith(u"0x"_s);
}

int GridRowNamed(const QAbstractItemModel& aModel, const QString& aName)
{
    for (int row = 0; row < aModel.rowCount(); ++row)
        if (aModel.index(row, scName).data().toString() == aName)
            return row;
    return -1;
}

// Opens each editor by a double click on its row of the grid, filled from the converter.
void SaveEditors(TPictures& aPictures, TExchangeInterface& aLink)
{
    const auto resource = FindEmbeddedResource(CRD6SchemeResourceName);
    if (!resource) {
        aPictures.Fail(u"the converter scheme is not embedded"_s);
        return;
    }
    std::string text(reinterpret_cast<const char*>(resource->data()), resource->size());
    text += CTestVariables;
    const auto scheme = TCMScheme::FromResource(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    TSchemeUserInterfaceL user;
    scheme->SetUserInterface(&user);
    scheme->FTechNumber->ReadFromDevice(aLink);
    for (const auto& variable : scheme->FVariables)
        if (variable->IsReadable() && !variable->ReadFromDevice(aLink))
            aPictures.Fail(u"could not read "_s + QString::fromStdString(variable->FName));

    TCMVariablesGridFrame frame;
    frame.SetCMScheme(scheme.get());
    frame.FPExchangeInterface = &aLink;
    frame.ShowGridVariables();
    frame.resize(640, 480);
    frame.show();
    if (!QTest::qWaitForWindowExposed(&frame)) {
        aPictures.Fail(u"the variables grid did not show"_s);
        return;
    }

    const std::vector<TEditorPicture> editors{
        {u"Размер буфера"_s, u"editor-integer.png"_s, {}},
        {u"Разделитель 1 (hex)"_s, u"editor-hex-integer.png"_s, LeaveTheBox},
        {u"Скорость"_s, u"editor-integer-list.png"_s, {}},
        {u"Коэффициент усиления"_s, u"editor-float.png"_s, {}},
        {u"Калибровка, K и B"_s, u"editor-float-array-element.png"_s, {}},
        {u"Частота сети, Гц"_s, u"editor-float-list.png"_s, {}},
        {u"Название прибора"_s, u"editor-text.png"_s, TypeAndTakeBack(Qt::Key_Space)},
        {u"IP-адрес"_s, u"editor-ip.png"_s, TypeAndTakeBack(Qt::Key_Period)},
        {u"Контроль чётности"_s, u"editor-list.png"_s, {}},
    };
    QTableView& grid = *frame.Grid();
    for (const TEditorPicture& editor : editors) {
        const int row = GridRowNamed(*grid.model(), editor.Row);
        if (row < 0) {
            aPictures.Fail(u"no row "_s + editor.Row);
            continue;
        }
        bool opened = false;
        WhenModalDialogShown("TEditVariableForm", [&](QWidget& aEditor) {
            opened = true;
            if (editor.User && !editor.User(aEditor))
                aPictures.Fail(u"the user's typing went wrong in "_s + editor.File);
            aPictures.Save(aEditor, editor.File);
            aEditor.close();
        });
        const QModelIndex cell = grid.model()->index(row, scName);
        grid.scrollTo(cell);
        DoubleClickThroughWindow(*grid.viewport(), grid.visualRect(cell).center());
        if (!opened) {
            // The driver would act on the next window that opens: stop here.
            aPictures.Fail(u"no editor opened on "_s + editor.Row);
            return;
        }
    }
}

// The busy window during the read pass of Configure, while the converter answers slowly, then
// the configuration window: once as it opens, flashing, and once the flash has faded.
void SaveConfigurationWindow(TPictures& aPictures, rd6emu::EmulatorControlClient& aEmulator, TExchangeInterface& aLink)
{
    aEmulator.SetFault(CConverterKey, "slow", std::nullopt, CSlowAnswerMs);
    bool busySaved = false;
    QTimer busyWatch;
    busyWatch.setInterval(5);
    QObject::connect(&busyWatch, &QTimer::timeout, [&] {
        auto* busy = qobject_cast<TProgressForm*>(QApplication::activeModalWidget());
        if (busy == nullptr || !busy->isVisible() || !busy->lbLabel->text().startsWith(u"Чтение \""_s))
            return;
        busyWatch.stop();
        busySaved = aPictures.Save(*busy, u"busy-window.png"_s);
        aEmulator.ClearFaults(CConverterKey);
    });
    busyWatch.start();
    bool windowShown = false;
    WhenModalDialogShown("TRD6ConfigurationForm", [&](QWidget& aWindow) {
        windowShown = true;
        aPictures.Save(aWindow, u"configuration-window-read.png"_s);
        if (WaitUntilFlashFaded(aWindow))
            aPictures.Save(aWindow, u"configuration-window.png"_s);
        else
            aPictures.Fail(u"the configuration window's flash did not fade"_s);
        if (auto* cancel = aWindow.findChild<QPushButton*>(u"btCancel"_s))
            ClickThroughWindow(*cancel);
        if (aWindow.isVisible()) {
            aPictures.Fail(u"Cancel did not close the configuration window"_s);
            aWindow.close();
        }
    });
    ConfigureRD6(aLink, nullptr);
    aEmulator.ClearFaults(CConverterKey);
    if (!busySaved)
        aPictures.Fail(u"no busy window during the read"_s);
    if (!windowShown)
        aPictures.Fail(u"the configuration window did not show"_s);
}

void SaveSingleValuePrompt(TPictures& aPictures)
{
    WhenModalDialogShown([&](QWidget& aPrompt) {
        aPictures.Save(aPrompt, u"edit-single-value.png"_s);
        aPrompt.close();
    });
    float value = 4.0f;
    EditSingleValue(value, u"Введите измеренное значение, мА"_s, 0, 0, 3);
}

// The pick list of a USB discovery from the port dialog, its first row selected.
void SavePickList(TPictures& aPictures)
{
    bool shown = false;
    WhenModalDialogShown("TRD6SettingsLForm", [&](QWidget& aDialog) {
        auto& form = static_cast<TRD6SettingsLForm&>(aDialog);
        TExchangeInterfaceSettingsFrame& frame = *form.ExchangeInterfaceSettingsFrame;
        frame.cbExchangeInterfaces->setCurrentIndex(0);
        WhenModalDialogShown("TStringGridSelectionForm", [&](QWidget& aPickList) {
            shown = true;
            auto& pickList = static_cast<TStringGridSelectionForm&>(aPickList);
            QTableWidget& grid = *pickList.sgStringGrid;
            if (grid.rowCount() > 0)
                ClickThroughWindow(*grid.viewport(), grid.visualRect(grid.model()->index(0, 0)).center());
            aPictures.Save(pickList, u"pick-list.png"_s);
            pickList.reject();
        });
        ClickThroughWindow(*frame.sbFindDevices);
        form.reject();
    });
    TRD6Settings port;
    port.Initialize("/nonexistent-rd6-ports");
    EditRD6Settings(port);
    if (!shown)
        aPictures.Fail(u"the pick list did not show"_s);
}

}  // namespace

int main(int argc, char** argv)
{
    // Nothing the windows do reaches the user's files.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));
    QApplication application(argc, argv);
    QApplication::setStyle(u"Fusion"_s);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    if (std::getenv("RD6EMU_CONTROL") == nullptr) {
        std::fprintf(stderr, "%s runs under rd6emu\n", argv[0]);
        return 2;
    }
    const QDir folder(QFile::decodeName(argv[1]));
    if (!folder.mkpath(u"."_s))
        return 1;

    TExchangeContext context;
    TPictures pictures(folder);
    try {
        rd6emu::EmulatorControlClient emulator;
        StoreTestValues(emulator);
        TExchangeInterface link = ConverterLink();
        SaveConfigurationWindow(pictures, emulator, link);
        SaveEditors(pictures, link);
        SaveSingleValuePrompt(pictures);
        SavePickList(pictures);
    } catch (const std::exception& failure) {
        pictures.Fail(QString::fromUtf8(failure.what()));
    }
    return pictures.Failed() ? 1 : 0;
}
