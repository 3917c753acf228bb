// The scheme engine's user interface in RD6L, called as the engine calls it during an
// exchange: from the worker thread, behind the busy window. Each window must open on the GUI
// thread above the busy window, show the engine's text as plain text, and hand the answer
// back to the worker.
#include "BackgroundWorkUnit.h"
#include "ConfiguratorTestMain.h"
#include "EditVariableNumberUnit.h"
#include "ModalDialogDriverUnit.h"
#include "ProgressUnit.h"
#include "SchemeUserInterfaceLUnit.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QUrl>

#include <stdexcept>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

// Runs aWork on the worker behind the busy window, as an exchange pass does; fails the test
// when the work raised.
void RunAsExchange(const std::function<void()>& aWork)
{
    const std::exception_ptr failure = RunBehindBusyWindow(nullptr, u"Конфигурация РД-6"_s, u"Чтение"_s, aWork);
    QVERIFY2(!failure, "the work raised");
}

// What a test learns of the window the engine opened.
struct TWindowSeen {
    bool OnGuiThread = false;
    bool AboveBusyWindow = false;
    QString Caption;
};

TWindowSeen Inspect(QWidget& aWindow)
{
    TWindowSeen seen;
    seen.OnGuiThread = aWindow.thread() == qApp->thread() && QThread::currentThread() == qApp->thread();
    seen.AboveBusyWindow = qobject_cast<TProgressForm*>(aWindow.parentWidget()) != nullptr &&
                           aWindow.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    seen.Caption = aWindow.windowTitle();
    return seen;
}

}  // namespace

// Stands in for the desktop's file opener.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    explicit TUrlCatcher(std::function<void(const QUrl&)> aCatch) : FCatch(std::move(aCatch)) {}
public slots:
    void Catch(const QUrl& aUrl) { FCatch(aUrl); }

private:
    std::function<void(const QUrl&)> FCatch;
};

class SchemeUserInterfaceLTest : public QObject {
    Q_OBJECT
private slots:
    void MessageBoxesFromTheWorker_data()
    {
        QTest::addColumn<int>("call");  // 0 question, 1 message
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("expected");
        QTest::newRow("question, Yes") << 0 << int(QMessageBox::Yes) << true;
        QTest::newRow("question, No") << 0 << int(QMessageBox::No) << false;
        QTest::newRow("message, OK") << 1 << int(QMessageBox::Ok) << true;
    }
    void MessageBoxesFromTheWorker()
    {
        QFETCH(int, call);
        QFETCH(int, button);
        QFETCH(bool, expected);
        // Markup in a scheme's text is shown as it is.
        const std::string text = "Записать калибровку в \"<b>РД-6</b>\"?";
        TWindowSeen seen;
        QString shownText;
        Qt::TextFormat format = Qt::AutoText;
        // The busy window is modal too: wait for the box above it.
        WhenModalDialogShown("QMessageBox", [&](QWidget& aWindow) {
            auto& aBox = static_cast<QMessageBox&>(aWindow);
            seen = Inspect(aBox);
            shownText = aBox.text();
            format = aBox.textFormat();
            aBox.button(QMessageBox::StandardButton(button))->click();
        });
        TSchemeUserInterfaceL ui;
        bool answer = true;
        RunAsExchange([&] {
            if (call == 0)
                answer = ui.AskYesNo(text);
            else
                ui.ShowMessage(text);
        });
        QCOMPARE(answer, expected);
        QVERIFY(seen.OnGuiThread);
        QVERIFY(seen.AboveBusyWindow);
        QCOMPARE(shownText, u"Записать калибровку в \"<b>РД-6</b>\"?"_s);
        QCOMPARE(format, Qt::PlainText);
    }

    void NumberPromptFromTheWorker_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<float>("min");
        QTest::addColumn<float>("max");
        QTest::addColumn<QString>("typed");  // empty: Cancel
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<float>("expected");
        QTest::newRow("no limits, OK right after typing") << u"C"_s << 0.0f << 0.0f << u"20.5"_s << true << 20.5f;
        QTest::newRow("Russian locale") << u"ru_RU"_s << 0.0f << 0.0f << u"-1.25"_s << true << -1.25f;
        QTest::newRow("cancel keeps the value") << u"C"_s << 0.0f << 0.0f << QString() << false << 4.0f;
        // The box refuses the keystroke that leaves the range: "25" stays "2".
        QTest::newRow("within limits") << u"C"_s << -5.0f << 10.0f << u"25"_s << true << 2.0f;
    }
    void NumberPromptFromTheWorker()
    {
        QFETCH(QString, language);
        QFETCH(float, min);
        QFETCH(float, max);
        QFETCH(QString, typed);
        QFETCH(bool, confirmed);
        QFETCH(float, expected);
        const QLocale previous;
        QLocale::setDefault(QLocale(language));

        TWindowSeen seen;
        QString shown;
        WhenModalDialogShown("TEditVariableNumberForm", [&](QWidget& aWindow) {
            auto& aForm = static_cast<TEditVariableNumberForm&>(aWindow);
            seen = Inspect(aForm);
            shown = aForm.sbValue->text();
            if (typed.isEmpty()) {
                aForm.btCancel->click();
                return;
            }
            aForm.sbValue->setFocus();
            aForm.sbValue->selectAll();
            QTest::keyClicks(aForm.sbValue, typed);
            aForm.btOK->click();
        });
        TSchemeUserInterfaceL ui;
        float value = 4.0f;
        bool result = !confirmed;
        RunAsExchange([&] { result = ui.EditSingleValue(value, "Введите измеренное значение, мА", min, max, 3); });
        QLocale::setDefault(previous);

        QVERIFY(seen.OnGuiThread);
        QVERIFY(seen.AboveBusyWindow);
        QCOMPARE(seen.Caption, u"Введите измеренное значение, мА"_s);
        QCOMPARE(shown, u"4.000"_s);
        QCOMPARE(result, confirmed);
        QCOMPARE(value, expected);
    }

    void ProgressAndFilesReachTheGuiThreadInOrder()
    {
        QStringList shown;
        bool elsewhere = false;
        const TOnExchangeProgress progress = TSchemeUserInterfaceL::ProgressOnGuiThread([&](const QString& aComment) {
            elsewhere |= QThread::currentThread() != qApp->thread();
            shown << aComment;
        });
        QList<QUrl> opened;
        QThread* openedOn = nullptr;
        TUrlCatcher catcher([&](const QUrl& aUrl) {
            opened << aUrl;
            openedOn = QThread::currentThread();
        });
        QDesktopServices::setUrlHandler(u"file"_s, &catcher, "Catch");
        TSchemeUserInterfaceL ui;
        RunAsExchange([&] {
            progress("Чтение \"IP-адрес\" (2/25)");
            progress("Запись");
            ui.OpenWithDefaultApplication("/tmp/РД-6 экран.bmp");
        });
        QDesktopServices::unsetUrlHandler(u"file"_s);
        QCOMPARE(shown, (QStringList{u"Чтение \"IP-адрес\" (2/25)"_s, u"Запись"_s}));
        QVERIFY(!elsewhere);
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(u"/tmp/РД-6 экран.bmp"_s)});
        QCOMPARE(openedOn, qApp->thread());
    }

    // A failure on the GUI side goes back to the worker that asked, not into Qt's dispatch.
    void FailuresOnTheGuiThreadReturnToTheWorker()
    {
        QString caught;
        RunAsExchange([&] {
            try {
                RunOnGuiThread([] { throw std::runtime_error("no window"); });
            } catch (const std::runtime_error& failure) {
                caught = QString::fromUtf8(failure.what());
            }
        });
        QCOMPARE(caught, u"no window"_s);
    }
};

RD6_CONFIGURATOR_TEST_MAIN(SchemeUserInterfaceLTest)
#include "SchemeUserInterfaceLTest.moc"
