#pragma once
// RD6L's main window: every port of rd6d's configuration file in one grid row, its live state
// repainted from the port's status block every 200 ms, and the port actions (add, edit,
// configure the converter, delete, refresh) that go to the running rd6d through its control
// socket. The window never writes the configuration file itself.
#include "ControlClientUnit.h"
#include "ControlSocketClientUnit.h"
#include "GUILImagesUnit.h"
#include "TRD6ItemUnit.h"

#include <QMainWindow>
#include <QStringList>

#include <sys/types.h>

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QTableWidget;
class QTimer;
class QToolBar;
class QToolButton;

// Texts of the main window.
inline const std::string RSRD6DNotRunning = "rd6d не запущен!";
inline const std::string RSDeviceAlreadyExist =
    "РД-6 с такими параметрами связи и используемым интерфейсом уже существует";
inline const std::string RSDeleteConfirmation = "Вы действительно хотите удалить локальное устройство \"%s\"?";
inline const std::string RSPortAlreadyConfigured = "Локальный порт \"%s\" уже настроен";
inline const std::string RSNoAccessToRD6D = "Нет доступа к rd6d: пользователь не входит в группу \"%s\"";
inline const std::string RSManualNotOpened = "Не удалось открыть руководство пользователя \"%s\"";
inline const std::string RSAboutText = "RD6L %d.%d";
inline const std::string RSConfigFileNotRead = "Не удалось прочитать файл конфигурации rd6d \"%s\"";
inline const std::string RSPIDFileNotRead = "Не удалось прочитать pid-файл rd6d \"%s\"";
inline const std::string RSUnknownError = "Неизвестная ошибка";
inline const std::string CManualPath = "/usr/share/doc/rd6/manual.pdf";
inline const std::string CDefaultPIDFile = "/var/run/rd6/rd6d.pid";
inline const std::string CDefaultControlSocketName = "/var/run/rd6/rd6d.socket";
inline const std::string CDefaultRD6DConfigFile = "/usr/etc/rd6d.conf";

// A glyph cell keeps the number of its picture ("-1": none) as text under this role.
inline constexpr int CGlyphIndexRole = Qt::UserRole;

// The value of switch aSwitch (such as "--pidfile") among aArguments (the program's name
// first, skipped): the first argument that begins with it, in any letter case, counts. The value
// follows directly, after ":" or "=", or is the next argument unless that begins with "-";
// otherwise it is empty. None when the switch is absent.
std::optional<std::string> FindSwitchValue(const std::vector<std::string>& aArguments, std::string_view aSwitch);

// The running service's pid behind aPIDFile; -1 when it does not run. Raises Exception with
// RSNoAccessToRD6D when the user may not reach the pid file (not in the access group).
pid_t ProbeRD6D(const std::string& aPIDFile);

// The two glyphs of a served port's row, from its status.
struct TPortGlyphs {
    int Ping = CNoImage;  // column 0
    int Port = CNoImage;  // column 1
};
TPortGlyphs PortGlyphs(const TRD6StatusSnapshot& aStatus);

// Which port actions the selected row allows.
struct TPortActions {
    bool PortEdit = false;   // edit and delete: the service serves the port and may change it
    bool Configure = false;  // the converter answers, its line is free and no program has the port open
};
// aStatus: the selected port's live fields, none when no row is selected or the port is not served.
TPortActions AllowedPortActions(const std::optional<TRD6StatusSnapshot>& aStatus);

class TGUILForm : public QMainWindow {
    Q_OBJECT
public:
    // Start-up: reads the path switches from aArguments, builds the port list and starts the
    // timer. A start-up failure (no service, for one) is kept in FStartupFailure for the caller
    // to show once the window is shown.
    explicit TGUILForm(const std::vector<std::string>& aArguments, QWidget* aOwner = nullptr);
    ~TGUILForm() override;

    QMenuBar* MainMenu;
    QMenu* miRD6L;
    QAction* miRefresh;
    QAction* miClose;
    QMenu* miHelp;
    QAction* miManual;
    QAction* miAbout;
    QToolBar* ToolBar;
    QToolButton* sbRefresh;
    QToolButton* sbAddDevice;
    QToolButton* sbVCPSettings;
    QToolButton* sbRD6Configuration;
    QToolButton* sbDeleteDevice;
    QTableWidget* sgRD6Items;
    QMenu* pmDevices;
    QAction* miAddDevice;
    QMenu* miSettings;
    QAction* miVCPSettings;
    QAction* miRD6Configuration;
    QAction* miDeleteDevice;
    QTimer* UpdateTimer;

    std::string FPIDFile = CDefaultPIDFile;
    std::string FControlSocketName = CDefaultControlSocketName;
    std::string FRD6DConfigFile = CDefaultRD6DConfigFile;
    // The longest wait for one reply of rd6d; tests shorten it.
    std::chrono::milliseconds FReplyDeadline = CControlReplyDeadline;
    // The message that ended start-up early, empty when none.
    std::string FStartupFailure;

    // ProbeRD6D on FPIDFile.
    pid_t GetRD6DPID() const;
    // FStartupFailure, when there is one, in a message box; StartRD6L shows it before the window.
    void ShowStartupFailure();
    // The items of the port list, in the file's section order (row i shows item i).
    const std::vector<TRD6Item>& Items() const { return FRD6Items; }
    // An add, edit, configure or delete is running (its dialogs and waits run nested loops).
    bool ActionRunning() const { return FActionRunning; }

    void LoadDevices();
    void DestroyDevices();
    void ShowDevices();
    // Enables the port actions for the selected row (each tick, on selection change, after
    // each action).
    void UpdatePortActions();

public slots:
    void miAddDeviceClick();
    void miVCPSettingsClick();
    void miRD6ConfigurationClick();
    void miDeleteDeviceClick();
    void miRefreshClick();
    void miManualClick();
    void miAboutClick();
    void miCloseClick();
    void UpdateTimerTimer();

protected:
    // Refused while an action runs: its objects are still in use.
    void closeEvent(QCloseEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    void FormCreate(const std::vector<std::string>& aArguments);
    void CreateComponents();
    QAction* CreateAction(const char* aName, const QString& aText, int aImage, void (TGUILForm::*aSlot)());
    QToolButton* CreateToolButton(const char* aName, QAction* aAction);
    // Runs aBody; its exception is shown (EAbort shows nothing) and goes no further.
    void RunGuarded(const std::function<void()>& aBody);
    // The port actions' frame: controls disabled meanwhile, then enabled again, whatever happens.
    void RunPortAction(const std::function<void()>& aBody);
    void DisableControls();
    void EnableControls();
    void ShowException(const std::exception& aException);
    // Raises RSRD6DNotRunning when the service does not run.
    void RequireRD6D() const;
    void RebuildDevices();
    TControlSocketClient ControlClient();
    // The port dialog's result against the other rows (aOwn: the edited port's own item).
    void CheckNewPort(const TRD6Settings& aSettings, const TRD6Item* aOwn) const;
    void ShowDeviceStatus(const TRD6Item& aItem, int aRow, const TRD6StatusSnapshot& aStatus);
    void ShowDeviceWithoutStatus(const TRD6Item& aItem, int aRow);
    void SetGlyph(int aRow, int aColumn, int aImage);
    void SetText(int aRow, int aColumn, const std::string& aText);
    // The selected row, -1 when none.
    int SelectedRow() const;
    void sgRD6ItemsResize();
    void sgRD6ItemsMouseDown(const QPoint& aPoint);

    std::vector<TRD6Item> FRD6Items;
    std::array<QIcon, CGUILImageCount> FImages;
    bool FActionRunning = false;
};

// RD6L's start-up, as main() runs it and tests call it in-process: the main window on the
// switches among aArguments (Qt's own options already removed), shown, then its start-up
// failure in a message box over it. The window is the caller's; closing it ends the program.
std::unique_ptr<TGUILForm> StartRD6L(const QStringList& aArguments);
