/*
 * Runs the main window: a grid with one row per port in rd6d's configuration file, with each row's
 * state read from a shared status block. Loading reads every INI section into an item and attaches
 * its block. UpdateTimer then redraws each row every 200 ms and re-derives which port actions the
 * selected row allows. Menu, toolbar and right-click actions share QActions and run through
 * RunPortAction. It disables the controls, turns exceptions into message boxes, talks to rd6d over
 * the control socket and reloads the whole list afterwards. Startup errors are stored and shown
 * once before the window appears.
 */
#include "GUILUnit.h"

#include "CodePage1251Unit.h"
#include "ControlSocketClientUnit.h"
#include "ExceptionUnit.h"
#include "FillInUnit.h"
#include "IniFilesUnit.h"
#include "PIDProbeUnit.h"
#include "PortRulesUnit.h"
#include "PlainMessageUnit.h"
#include "RD6ConfigurationLUnit.h"
#include "RD6SettingsLUnit.h"
#include "Utf8TextUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QHeaderView>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int CClientWidth = 640;
constexpr int CClientHeight = 480;
constexpr int CGlyphColumnWidth = 22;
constexpr int CToolBarHeight = 22;
// Milliseconds between ticks; each tick copies every row's status block.
constexpr int CUpdateInterval = 200;
// The version appears only through the About box's text.
constexpr int CVersionMajor = 1;
constexpr int CVersionMinor = 5;

// Grid columns in display order: two glyph columns (ping light, port picture), then four text
// columns; CColumnCount is their total.
enum TColumn { gcPing, gcPort, scVCP, scTechNumber, scExchangeInterface, scRD6Interface, CColumnCount };

// Compares ASCII letters case-insensitively and all other bytes exactly, so UTF-8 text matches
// only byte for byte; a length mismatch fails at once.
bool AsciiEqualNoCase(std::string_view aFirst, std::string_view aSecond)
{
    if (aFirst.size() != aSecond.size())
        return false;
    for (size_t i = 0; i < aFirst.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(aFirst[i]) != lower(aSecond[i]))
            return false;
    }
    return true;
}

// The block's fields that the enabling reads without the semaphore: each is one aligned word
// or byte the owner rewrites whole, and a stale value is corrected on the next tick.
TRD6StatusSnapshot UnguardedFlags(const TRD6Status& aBlock)
{
    TRD6StatusSnapshot flags;
    // Relaxed loads read each field whole but order nothing: the six loads may see the owner's
    // writes at different moments.
    flags.RD6Count = __atomic_load_n(&aBlock.RD6Count, __ATOMIC_RELAXED);
    flags.CNCHandle = __atomic_load_n(&aBlock.CNCHandle, __ATOMIC_RELAXED);
    flags.InfoConnected = __atomic_load_n(&aBlock.InfoConnected, __ATOMIC_RELAXED);
    flags.DataConnected = __atomic_load_n(&aBlock.DataConnected, __ATOMIC_RELAXED);
    flags.COMEditAllowed = __atomic_load_n(&aBlock.COMEditAllowed, __ATOMIC_RELAXED);
    flags.VCPOpenByUser = __atomic_load_n(&aBlock.VCPOpenByUser, __ATOMIC_RELAXED);
    return flags;
}

// The group that owns the directory of aPath, by name when it has one.
std::string DirectoryGroupName(const std::string& aPath)
{
    const size_t slash = aPath.rfind('/');
    // The directory part of the path: "x.pid" gives ".", "/x.pid" gives "/", "/run/rd6d/x.pid"
    // gives "/run/rd6d".
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : aPath.substr(0, slash);
    struct stat entry;
    // When stat cannot reach the directory, the group is given as "?".
    if (::stat(directory.c_str(), &entry) != 0)
        return "?";
    if (const group* owner = ::getgrgid(entry.st_gid))
        return owner->gr_name;
    // A group id with no entry in the group database is given as its number.
    return std::to_string(entry.st_gid);
}

}  // namespace

// Skips aArguments[0], the program path, and returns the first argument whose start matches
// aSwitch in any letter case. With "--pidfile": "--PIDFILE=/x" and "--pidfile:/x" give "/x";
// "--pidfile /x" takes the next argument; "--pidfilex" gives "x". Nullopt means the switch is
// absent.
std::optional<std::string> FindSwitchValue(const std::vector<std::string>& aArguments, std::string_view aSwitch)
{
    for (size_t i = 1; i < aArguments.size(); ++i) {
        const std::string& argument = aArguments[i];
        if (argument.size() < aSwitch.size() || !AsciiEqualNoCase(std::string_view(argument).substr(0, aSwitch.size()), aSwitch))
            continue;
        std::string rest = argument.substr(aSwitch.size());
        if (!rest.empty())
            return rest[0] == ':' || rest[0] == '=' ? rest.substr(1) : rest;
        // A following argument that starts with '-' is taken as another switch, so the switch has
        // an empty value.
        if (i + 1 < aArguments.size() && !aArguments[i + 1].starts_with('-'))
            return aArguments[i + 1];
        return std::string();
    }
    return std::nullopt;
}

// Returns rd6d's process id from aPIDFile, or -1 when none is found. Unreadable files and a
// refused open become Russian messages for the user.
pid_t ProbeRD6D(const std::string& aPIDFile)
{
    pid_t pid = -1;
    try {
        pid = GetRD6DPID(aPIDFile);
    } catch (const Exception&) {
        // The library words its reason in English: RD6L names the file in its own words.
        throw Exception(FillIn(RSPIDFileNotRead, {aPIDFile}));
    }
    // A found pid, or no file name at all, needs no access probe.
    if (pid != -1 || aPIDFile.empty())
        return pid;
    // A user outside the access group cannot reach the pid file at all: say so, rather than
    // that the service does not run.
    const int probe = ::open(aPIDFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // errno is saved at once, before close() could overwrite it.
    const int error = errno;
    // Any failure but EACCES, such as a missing file, leaves the answer at -1, reported later as
    // rd6d not running.
    if (probe >= 0)
        ::close(probe);
    else if (error == EACCES)
        throw Exception(FillIn(RSNoAccessToRD6D, {DirectoryGroupName(aPIDFile)}));
    return -1;
}

// First match wins. A CNCHandle of -1 gives no ping glyph and a red port. A port opened by a
// program shows plugs, joined or apart by DataConnected. An unconnected info link shows a red
// light. Otherwise RD6Count 0 shows green and any other count yellow.
TPortGlyphs PortGlyphs(const TRD6StatusSnapshot& aStatus)
{
    if (aStatus.CNCHandle == -1)
        return {CNoImage, CImagePortRed};
    if (aStatus.VCPOpenByUser)
        return {aStatus.DataConnected ? CImageConnected : CImageDisconnected, CImagePortGreen};
    if (!aStatus.InfoConnected)
        return {CImageRedLight, CImagePortGreen};
    return {aStatus.RD6Count == 0 ? CImageGreenLight : CImageYellowLight, CImagePortGreen};
}

// No snapshot, meaning no selected row or no live block, disables both. PortEdit follows
// COMEditAllowed alone. Configure also needs info connected and RD6Count 0.
TPortActions AllowedPortActions(const std::optional<TRD6StatusSnapshot>& aStatus)
{
    if (!aStatus)
        return {};
    const bool portEdit = aStatus->COMEditAllowed != 0;
    // While a program has the port open the converter is not read: its last state is stale.
    const bool configure =
        portEdit && !aStatus->VCPOpenByUser && aStatus->InfoConnected && aStatus->RD6Count == 0;
    return {portEdit, configure};
}

// ---- The window --------------------------------------------------------------------------------

TGUILForm::TGUILForm(const std::vector<std::string>& aArguments, QWidget* aOwner) : QMainWindow(aOwner)
{
    // Every picture is drawn once here; CreateAction and SetGlyph index FImages directly, so it
    // must be filled before CreateComponents runs.
    for (int i = 0; i < CGUILImageCount; ++i)
        FImages[size_t(i)] = GUILImage(i);
    CreateComponents();
    // FormCreate comes after CreateComponents because it fills sgRD6Items and starts UpdateTimer,
    // which must already exist.
    FormCreate(aArguments);
}

TGUILForm::~TGUILForm()
{
    // The timer stops before DestroyDevices, so no later tick reads a status block that has been
    // released.
    UpdateTimer->stop();
    DestroyDevices();
}

QAction* TGUILForm::CreateAction(const char* aName, const QString& aText, int aImage, void (TGUILForm::*aSlot)())
{
    // aImage must lie in 0..CGUILImageCount-1, as FImages is indexed directly.
    auto* action = new QAction(FImages[size_t(aImage)], aText, this);
    action->setObjectName(QString::fromLatin1(aName));
    connect(action, &QAction::triggered, this, aSlot);
    return action;
}

QToolButton* TGUILForm::CreateToolButton(const char* aName, QAction* aAction)
{
    auto* button = new QToolButton(ToolBar);
    button->setObjectName(QString::fromLatin1(aName));
    // The button shows, hints and follows its menu item's action: it runs only while that is enabled.
    button->setDefaultAction(aAction);
    // 22 × 22 matches CToolBarHeight, so the buttons fill the toolbar's fixed height.
    button->setFixedSize(22, 22);
    button->setAutoRaise(true);
    return button;
}

void TGUILForm::CreateComponents()
{
    setObjectName(u"GUILForm"_s);
    setWindowTitle(u"РД-6"_s);
    resize(CClientWidth, CClientHeight);

    miRefresh = CreateAction("miRefresh", u"Обновить конфигурацию"_s, CImageRefresh, &TGUILForm::miRefreshClick);
    miClose = CreateAction("miClose", u"Выйти из программы"_s, CImageTerminate, &TGUILForm::miCloseClick);
    miManual = CreateAction("miManual", u"Руководство пользователя"_s, CImageBalloon, &TGUILForm::miManualClick);
    miAbout = CreateAction("miAbout", u"О программе"_s, CImagePort, &TGUILForm::miAboutClick);
    miAddDevice = CreateAction("miAddDevice", u"Добавить устройство"_s, CImageAddDevice, &TGUILForm::miAddDeviceClick);
    miVCPSettings = CreateAction("miVCPSettings", u"Настройки виртуального порта"_s, CImagePortSettings,
                                 &TGUILForm::miVCPSettingsClick);
    miRD6Configuration = CreateAction("miRD6Configuration", u"Настройки РД-6"_s, CImageDeviceSettings,
                                      &TGUILForm::miRD6ConfigurationClick);
    miDeleteDevice =
        CreateAction("miDeleteDevice", u"Удалить устройство"_s, CImageDelete, &TGUILForm::miDeleteDeviceClick);

    MainMenu = new QMenuBar(this);
    MainMenu->setObjectName(u"MainMenu"_s);
    setMenuBar(MainMenu);
    miRD6L = MainMenu->addMenu(u"RD6L"_s);
    miRD6L->setObjectName(u"miRD6L"_s);
    miRD6L->addAction(miRefresh);
    miRD6L->addAction(miClose);
    miHelp = MainMenu->addMenu(u"Помощь"_s);
    miHelp->setObjectName(u"miHelp"_s);
    miHelp->addAction(miManual);
    miHelp->addAction(miAbout);

    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(u"ToolBar"_s);
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setIconSize(QSize(16, 16));
    // As high as its 22-pixel buttons: no handle, no margins.
    ToolBar->setContentsMargins(0, 0, 0, 0);
    ToolBar->layout()->setContentsMargins(0, 0, 0, 0);
    ToolBar->setFixedHeight(CToolBarHeight);
    addToolBar(ToolBar);
    sbRefresh = CreateToolButton("sbRefresh", miRefresh);
    sbAddDevice = CreateToolButton("sbAddDevice", miAddDevice);
    sbVCPSettings = CreateToolButton("sbVCPSettings", miVCPSettings);
    sbRD6Configuration = CreateToolButton("sbRD6Configuration", miRD6Configuration);
    sbDeleteDevice = CreateToolButton("sbDeleteDevice", miDeleteDevice);
    // 8-pixel spacers group the buttons: refresh, add, the two settings, delete.
    auto gap = [this] {
        auto* spacer = new QWidget(ToolBar);
        spacer->setFixedWidth(8);
        ToolBar->addWidget(spacer);
    };
    ToolBar->addWidget(sbRefresh);
    gap();
    ToolBar->addWidget(sbAddDevice);
    gap();
    ToolBar->addWidget(sbVCPSettings);
    ToolBar->addWidget(sbRD6Configuration);
    gap();
    ToolBar->addWidget(sbDeleteDevice);

    // Starts with no rows; ShowDevices sets one per loaded item on every tick.
    sgRD6Items = new QTableWidget(0, CColumnCount, this);
    sgRD6Items->setObjectName(u"sgRD6Items"_s);
    sgRD6Items->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgRD6Items->setSelectionMode(QAbstractItemView::SingleSelection);
    sgRD6Items->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgRD6Items->setShowGrid(true);
    sgRD6Items->setWordWrap(false);
    sgRD6Items->verticalHeader()->hide();
    sgRD6Items->setHorizontalHeaderLabels(
        {QString(), QString(), u"Локальный порт"_s, u"РД-6"_s, u"Связь с РД-6"_s, u"Интерфейс на РД-6"_s});
    sgRD6Items->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    sgRD6Items->horizontalHeader()->setStretchLastSection(false);
    // The style's least section is wider than a glyph column.
    sgRD6Items->horizontalHeader()->setMinimumSectionSize(CGlyphColumnWidth);
    sgRD6Items->setIconSize(QSize(16, 16));
    const int widths[CColumnCount] = {CGlyphColumnWidth, CGlyphColumnWidth, 140, 145, 140, 140};
    for (int column = 0; column < CColumnCount; ++column)
        sgRD6Items->setColumnWidth(column, widths[column]);
    setCentralWidget(sgRD6Items);
    // The table's filter catches resizes to refit the columns. The viewport's filter catches right
    // clicks, because mouse presses land on the viewport, not on the table.
    sgRD6Items->installEventFilter(this);
    sgRD6Items->viewport()->installEventFilter(this);
    // Only a drag of a glyph column triggers a refit, which snaps both glyph columns back to
    // CGlyphColumnWidth; text columns keep any width the user gives them.
    connect(sgRD6Items->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int aColumn) {
        if (aColumn == gcPing || aColumn == gcPort)
            sgRD6ItemsResize();
    });
    // Any change of the selected row re-derives which actions are enabled.
    connect(sgRD6Items, &QTableWidget::itemSelectionChanged, this, &TGUILForm::UpdatePortActions);

    pmDevices = new QMenu(this);
    pmDevices->setObjectName(u"pmDevices"_s);
    pmDevices->addAction(miAddDevice);
    // A submenu whose own menu action UpdatePortActions enables while either item inside it is
    // enabled.
    miSettings = pmDevices->addMenu(FImages[CImageSettings], u"Настройки"_s);
    miSettings->setObjectName(u"miSettings"_s);
    miSettings->addAction(miVCPSettings);
    miSettings->addAction(miRD6Configuration);
    pmDevices->addAction(miDeleteDevice);

    UpdateTimer = new QTimer(this);
    UpdateTimer->setObjectName(u"UpdateTimer"_s);
    UpdateTimer->setInterval(CUpdateInterval);
    connect(UpdateTimer, &QTimer::timeout, this, &TGUILForm::UpdateTimerTimer);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TGUILForm::FormCreate(const std::vector<std::string>& aArguments)
{
    // A switch that is absent leaves its member as it was.
    if (auto value = FindSwitchValue(aArguments, "--pidfile"))
        FPIDFile = *value;
    if (auto value = FindSwitchValue(aArguments, "--socketfile"))
        FControlSocketName = *value;
    if (auto value = FindSwitchValue(aArguments, "--configfile"))
        FRD6DConfigFile = *value;
    // The list is shown and the timer started before RequireRD6D, so a missing rd6d still shows
    // the configured ports. A config-file failure stops before the timer starts.
    try {
        LoadDevices();
        ShowDevices();
        UpdateTimer->start();
        RequireRD6D();
    } catch (const EAbort&) {
    } catch (const std::exception& failure) {
        // The failure is kept as text for ShowStartupFailure to show before the window appears.
        FStartupFailure = failure.what();
    }
    // Runs after a failure too, so the actions start out matching the (empty) selection, that is
    // disabled.
    UpdatePortActions();
}

pid_t TGUILForm::GetRD6DPID() const
{
    return ProbeRD6D(FPIDFile);
}

void TGUILForm::RequireRD6D() const
{
    // -1 here means no running rd6d was found; unreadable or inaccessible pid files have already
    // thrown in ProbeRD6D.
    if (GetRD6DPID() == -1)
        throw Exception(RSRD6DNotRunning);
}

void TGUILForm::LoadDevices()
{
    std::unique_ptr<const TMemIniFile> read;
    try {
        read = std::make_unique<const TMemIniFile>(FRD6DConfigFile);
    } catch (const Exception&) {
        // The library words its reason in English: RD6L names the file in its own words.
        throw Exception(FillIn(RSConfigFileNotRead, {FRD6DConfigFile}));
    }
    const TMemIniFile& file = *read;
    // Each INI section of the file becomes one item and one grid row.
    std::vector<std::string> sections;
    file.ReadSections(sections);
    for (const std::string& section : sections) {
        TRD6Item item;
        item.Load(file, section);
        // No block yet: the port shows no live state until the list is built again.
        item.InitializeSharedMemory();
        FRD6Items.push_back(std::move(item));
    }
}

void TGUILForm::DestroyDevices()
{
    // Releases the shared memory of each item from the last to the first, each before the item
    // itself is destroyed.
    while (!FRD6Items.empty()) {
        FRD6Items.back().FinalizeSharedMemory();
        FRD6Items.pop_back();
    }
}

void TGUILForm::RebuildDevices()
{
    // A full reload: every item and its block go, and the file is read again, so row positions and
    // item addresses held before the call no longer hold.
    DestroyDevices();
    LoadDevices();
    ShowDevices();
}

void TGUILForm::SetGlyph(int aRow, int aColumn, int aImage)
{
    QTableWidgetItem* cell = sgRD6Items->item(aRow, aColumn);
    if (!cell) {
        cell = new QTableWidgetItem;
        sgRD6Items->setItem(aRow, aColumn, cell);
    }
    const QString index = QString::number(aImage);
    // The index is kept as text under CGlyphIndexRole; an unchanged index skips setIcon, sparing a
    // cell update on every 200 ms tick.
    if (cell->data(CGlyphIndexRole).toString() == index)
        return;
    cell->setData(CGlyphIndexRole, index);
    // CNoImage and any other out-of-range value clear the icon.
    cell->setIcon(aImage >= 0 && aImage < CGUILImageCount ? FImages[size_t(aImage)] : QIcon());
}

void TGUILForm::SetText(int aRow, int aColumn, const std::string& aText)
{
    const QString text = FromUtf8(aText);
    if (QTableWidgetItem* cell = sgRD6Items->item(aRow, aColumn)) {
        // Likewise, only a changed text is set, so unchanged cells are not updated each tick.
        if (cell->text() != text)
            cell->setText(text);
    } else {
        sgRD6Items->setItem(aRow, aColumn, new QTableWidgetItem(text));
    }
}

void TGUILForm::ShowDeviceStatus(const TRD6Item& aItem, int aRow, const TRD6StatusSnapshot& aStatus)
{
    const TPortGlyphs glyphs = PortGlyphs(aStatus);
    SetGlyph(aRow, gcPing, glyphs.Ping);
    SetGlyph(aRow, gcPort, glyphs.Port);
    SetText(aRow, scVCP, aItem.RD6Settings.VCP);
    // The tech number comes from the converter's serial number in the live snapshot, not from the
    // settings.
    SetText(aRow, scTechNumber, PrintableDeviceText(SerialNumberToString(aStatus.RD6Config.FSerialNumber)));
    SetText(aRow, scExchangeInterface, aItem.RD6Settings.CreateExchangeInterfaceDescription());
    SetText(aRow, scRD6Interface, aItem.CreateRD6InterfaceDescription(aStatus));
}

void TGUILForm::ShowDeviceWithoutStatus(const TRD6Item& aItem, int aRow)
{
    SetGlyph(aRow, gcPing, CNoImage);
    SetGlyph(aRow, gcPort, CNoImage);
    SetText(aRow, scVCP, aItem.RD6Settings.VCP);
    SetText(aRow, scTechNumber, "");
    SetText(aRow, scExchangeInterface, aItem.RD6Settings.CreateExchangeInterfaceDescription());
    SetText(aRow, scRD6Interface, aItem.CreateRD6InterfaceDescription(std::nullopt));
}

void TGUILForm::ShowDevices()
{
    // One repaint for the whole list.
    sgRD6Items->setUpdatesEnabled(false);
    // The current column and selected row are saved so the selection can be put back after the row
    // count changes.
    const int column = std::max(sgRD6Items->currentColumn(), 0);
    const int row = SelectedRow();
    const int count = int(FRD6Items.size());
    {
        // Signals are blocked while the row count changes, so itemSelectionChanged does not run
        // UpdatePortActions against an item list that does not match the rows.
        const QSignalBlocker quiet(sgRD6Items);
        sgRD6Items->setRowCount(count);
    }
    for (int i = 0; i < count; ++i) {
        TRD6Item& item = FRD6Items[size_t(i)];
        // Without a live block the row shows only its configured texts, with no glyphs and no tech
        // number.
        if (!item.CheckSharedMemoryAlive()) {
            ShowDeviceWithoutStatus(item, i);
            continue;
        }
        // The copy waits a bounded time on a stuck semaphore; a failed one keeps the row's texts.
        // A new row has no texts to keep yet.
        TRD6StatusSnapshot status;
        if (item.CopyStatus(status))
            ShowDeviceStatus(item, i, status);
        else if (!sgRD6Items->item(i, scVCP))
            ShowDeviceWithoutStatus(item, i);
    }
    // The old row is clamped to the new count: row 4 with 3 items selects row 2. An empty list
    // (count 0) or no earlier selection (-1) gives -1, and nothing is selected.
    const int newRow = std::min(row, count - 1);
    if (newRow >= 0 && newRow != SelectedRow())
        sgRD6Items->setCurrentCell(newRow, column);
    sgRD6Items->setUpdatesEnabled(true);
}

int TGUILForm::SelectedRow() const
{
    const QList<QTableWidgetItem*> selected = sgRD6Items->selectedItems();
    // With single row selection, the first selected cell's row is the selected row; -1 when
    // nothing is selected.
    return selected.isEmpty() ? -1 : selected.front()->row();
}

void TGUILForm::UpdatePortActions()
{
    const int row = SelectedRow();
    std::optional<TRD6StatusSnapshot> status;
    // The row is checked against the item list, since the grid and the list can differ in length
    // between rebuilds.
    if (row >= 0 && row < int(FRD6Items.size())) {
        const TRD6Item& item = FRD6Items[size_t(row)];
        // A null block is checked before the liveness test and the unguarded reads.
        if (item.PRD6Status() && item.CheckSharedMemoryAlive())
            status = UnguardedFlags(*item.PRD6Status());
    }
    const TPortActions allowed = AllowedPortActions(status);
    miVCPSettings->setEnabled(allowed.PortEdit);
    miDeleteDevice->setEnabled(allowed.PortEdit);
    miRD6Configuration->setEnabled(allowed.Configure);
    miSettings->menuAction()->setEnabled(allowed.PortEdit || allowed.Configure);
}

void TGUILForm::UpdateTimerTimer()
{
    // Each tick re-reads every row's status, then re-derives which actions the selected row
    // allows.
    ShowDevices();
    UpdatePortActions();
}

void TGUILForm::sgRD6ItemsResize()
{
    // The space left after the two glyph columns, less 14 pixels. A 640-pixel table with 22-pixel
    // glyph columns gives 640 - 22 - 22 - 14 = 582, so each of the four text columns gets 145, and
    // never less than 20.
    const int textWidth =
        sgRD6Items->width() - sgRD6Items->columnWidth(gcPing) - sgRD6Items->columnWidth(gcPort) - 14;
    // Blocks sectionResized, so the setColumnWidth calls below do not re-enter this method through
    // the connection made in CreateComponents.
    const QSignalBlocker quiet(sgRD6Items->horizontalHeader());
    sgRD6Items->setColumnWidth(gcPing, CGlyphColumnWidth);
    sgRD6Items->setColumnWidth(gcPort, CGlyphColumnWidth);
    for (int column = scVCP; column < CColumnCount; ++column)
        sgRD6Items->setColumnWidth(column, std::max(textWidth / 4, 20));
}

void TGUILForm::sgRD6ItemsMouseDown(const QPoint& aPoint)
{
    // The row under the click becomes the selection; on empty space the previous one stays.
    const int row = sgRD6Items->rowAt(aPoint.y());
    if (row >= 0)
        sgRD6Items->setCurrentCell(row, std::max(sgRD6Items->currentColumn(), 0));
    // The enabling is brought up to date before the menu shows, also when the click missed every
    // row.
    UpdatePortActions();
    pmDevices->popup(sgRD6Items->viewport()->mapToGlobal(aPoint));
}

bool TGUILForm::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aWatched == sgRD6Items && aEvent->type() == QEvent::Resize)
        sgRD6ItemsResize();
    // Right presses on the viewport open the context menu; all other presses go to the table.
    if (aWatched == sgRD6Items->viewport() && aEvent->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(aEvent);
        if (press->button() == Qt::RightButton) {
            sgRD6ItemsMouseDown(press->position().toPoint());
            // Consumed, so the table's own press handling never sees a right click.
            return true;
        }
    }
    return QMainWindow::eventFilter(aWatched, aEvent);
}

void TGUILForm::closeEvent(QCloseEvent* aEvent)
{
    // Closing is refused while an action runs, so the window is not closed while an action's body
    // is still working on it.
    if (FActionRunning)
        aEvent->ignore();
    else
        QMainWindow::closeEvent(aEvent);
}

// ---- Actions -------------------------------------------------------------------------------

void TGUILForm::ShowException(const std::exception& aException)
{
    ShowPlainMessage(this, aException.what());
}

void TGUILForm::RunGuarded(const std::function<void()>& aBody)
{
    // Nothing may cross Qt's event dispatch.
    try {
        aBody();
    } catch (const EAbort&) {
    } catch (const std::exception& failure) {
        ShowException(failure);
    } catch (...) {
        // Anything not derived from std::exception gets a generic message.
        ShowPlainMessage(this, RSUnknownError);
    }
}

void TGUILForm::DisableControls()
{
    MainMenu->setEnabled(false);
    ToolBar->setEnabled(false);
    sgRD6Items->setEnabled(false);
}

void TGUILForm::EnableControls()
{
    MainMenu->setEnabled(true);
    ToolBar->setEnabled(true);
    sgRD6Items->setEnabled(true);
}

void TGUILForm::RunPortAction(const std::function<void()>& aBody)
{
    // Guards against re-entry: a second action requested while one runs is dropped.
    if (FActionRunning)
        return;
    FActionRunning = true;
    DisableControls();
    RunGuarded([&] {
        // TRestore's destructor undoes the disabling whether aBody returns or throws. A throw
        // reaches RunGuarded's catch only after that, so the message box shows over a re-enabled
        // window.
        struct TRestore {
            TGUILForm* Form;
            ~TRestore()
            {
                Form->FActionRunning = false;
                Form->EnableControls();
                // UpdatePortActions comes after EnableControls, so actions the selected row does
                // not allow are disabled again.
                Form->UpdatePortActions();
            }
        } restore{this};
        aBody();
    });
}

// Throws when another item (aOwn excluded; null excludes none) shares aSettings' converter line or
// its VCP path. The line check runs first, so a clash on both reports the line.
void TGUILForm::CheckNewPort(const TRD6Settings& aSettings, const TRD6Item* aOwn) const
{
    for (const TRD6Item& item : FRD6Items) {
        if (&item == aOwn)
            continue;
        // The rule rd6d itself applies: the kind, the line and the address that kind uses.
        if (SameConverterLine(item.RD6Settings, aSettings))
            throw Exception(RSDeviceAlreadyExist);
    }
    for (const TRD6Item& item : FRD6Items)
        if (&item != aOwn && item.RD6Settings.VCP == aSettings.VCP)
            throw Exception(FillIn(RSPortAlreadyConfigured, {aSettings.VCP}));
}

TControlSocketClient TGUILForm::ControlClient()
{
    // A new client for each action, made with this form and the socket path, with the form's reply
    // deadline copied in.
    TControlSocketClient client(this, FControlSocketName);
    client.FReplyDeadline = FReplyDeadline;
    return client;
}

void TGUILForm::miAddDeviceClick()
{
    RunPortAction([this] {
        RequireRD6D();
        TRD6Settings settings;
        settings.Initialize();
        // Cancelled editing leaves rd6d and the list unchanged.
        if (!EditRD6Settings(settings))
            return;
        CheckNewPort(settings, nullptr);
        const TControlSocketClient client = ControlClient();
        // ApplyDeviceSettings is also given RebuildDevices as a callback; the rebuild after it
        // runs in any case.
        client.ApplyDeviceSettings(settings, std::nullopt, [this] { RebuildDevices(); });
        RebuildDevices();
    });
}

void TGUILForm::miVCPSettingsClick()
{
    RunPortAction([this] {
        RequireRD6D();
        const int row = SelectedRow();
        if (row < 0 || row >= int(FRD6Items.size()))
            return;
        // Copied by value: the edit below may rebuild FRD6Items, which would leave a reference
        // dangling.
        const TRD6Settings oldSettings = FRD6Items[size_t(row)].RD6Settings;
        TRD6Settings settings = oldSettings;
        if (!EditRD6Settings(settings))
            return;
        // The list may have been rebuilt meanwhile: find the edited port by its path.
        const TRD6Item* own = nullptr;
        for (const TRD6Item& item : FRD6Items)
            if (item.RD6Settings.VCP == oldSettings.VCP)
                own = &item;
        CheckNewPort(settings, own);
        const TControlSocketClient client = ControlClient();
        client.ApplyDeviceSettings(settings, oldSettings, [this] { RebuildDevices(); });
        RebuildDevices();
    });
}

void TGUILForm::miRD6ConfigurationClick()
{
    RunPortAction([this] {
        // Unlike the other port actions, this one does not call RequireRD6D first.
        const int row = SelectedRow();
        if (row < 0 || row >= int(FRD6Items.size()))
            return;
        // The window works on a copy; what it changes in the link is dropped.
        TExchangeInterface link = FRD6Items[size_t(row)].RD6Settings.ExchangeInterface;
        ConfigureRD6(link, this);
    });
}

void TGUILForm::miDeleteDeviceClick()
{
    RunPortAction([this] {
        RequireRD6D();
        const int row = SelectedRow();
        if (row < 0 || row >= int(FRD6Items.size()))
            return;
        const std::string vcp = FRD6Items[size_t(row)].RD6Settings.VCP;
        QMessageBox question(QMessageBox::Question, u"РД-6"_s, FromUtf8(FillIn(RSDeleteConfirmation, {vcp})),
                             QMessageBox::Yes | QMessageBox::No, this);
        // Plain text, so a port path is never rendered as markup; No is the default answer.
        question.setTextFormat(Qt::PlainText);
        question.setDefaultButton(QMessageBox::No);
        // Any answer but Yes, including closing the box, cancels the deletion.
        if (question.exec() != QMessageBox::Yes)
            return;
        const TControlSocketClient client = ControlClient();
        // The deletion goes through rd6d; the list is then reloaded from its file.
        client.SendJSONToRD6D(BuildDeleteRequest(vcp));
        RebuildDevices();
    });
}

void TGUILForm::miRefreshClick()
{
    // Refresh bypasses RunPortAction: it neither disables the controls nor checks FActionRunning.
    RunGuarded([this] {
        RequireRD6D();
        RebuildDevices();
        UpdatePortActions();
    });
}

void TGUILForm::miManualClick()
{
    RunGuarded([] {
        const QString path = QFile::decodeName(QByteArray::fromStdString(CManualPath));
        // A missing file and a refused open both give one message naming CManualPath.
        if (!QFile::exists(path) || !QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            throw Exception(FillIn(RSManualNotOpened, {CManualPath}));
    });
}

void TGUILForm::miAboutClick()
{
    RunGuarded([this] {
        // The version numbers fill RSAboutText's marks in order, major then minor, as
        // std::to_string text.
        ShowPlainMessage(this, FillIn(RSAboutText, {std::to_string(CVersionMajor), std::to_string(CVersionMinor)}));
    });
}

void TGUILForm::ShowStartupFailure()
{
    // Returns at once when startup went well or while an action or this box is already running.
    if (FStartupFailure.empty() || FActionRunning)
        return;
    // Before the window shows, which may not close under the box meanwhile: the program's
    // event loop has not started yet and could no longer end.
    FActionRunning = true;
    ShowPlainMessage(this, FStartupFailure);
    FActionRunning = false;
}

void TGUILForm::miCloseClick()
{
    // close() goes through closeEvent, which refuses while an action runs.
    close();
}

std::unique_ptr<TGUILForm> StartRD6L(const QStringList& aArguments)
{
    std::vector<std::string> arguments;
    for (const QString& argument : aArguments)
        arguments.push_back(QFile::encodeName(argument).toStdString());
    auto form = std::make_unique<TGUILForm>(arguments);
    // The user reads why first ("rd6d не запущен!"), then sees the window.
    form->ShowStartupFailure();
    // Shown only after any startup message box has been dismissed.
    form->show();
    return form;
}
