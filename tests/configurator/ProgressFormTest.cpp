// The busy window: its sizes and rows, that the user cannot close it or reach the window
// behind it, Cancel, and the progress bar.
#include "ConfiguratorTestMain.h"
#include "ModalDialogDriverUnit.h"
#include "ProgressUnit.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QWindow>

#include <cmath>
#include <limits>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Selects which TProgressForm constructor MakeForm uses: Indicator builds the one without a
// maximum, Progress the one with a maximum of 10.
enum class TFormKind { Indicator, Progress };

// Both kinds get the same title and label so the size test can check them in every row; the tests
// only wait for exposure and never call show(), so the constructor must show the form.
std::unique_ptr<TProgressForm> MakeForm(TFormKind aKind, bool aCancellable, QWidget* aOwner = nullptr)
{
    if (aKind == TFormKind::Progress)
        return std::make_unique<TProgressForm>(aOwner, u"Поиск"_s, u"Ожидание ответа…"_s, 10.0f, aCancellable);
    return std::make_unique<TProgressForm>(aOwner, u"Поиск"_s, u"Ожидание ответа…"_s, aCancellable);
}

// The share of the bar that is filled, 0 .. 1.
double Filled(const QProgressBar& aBar)
{
    // Works in the bar's own integer units, keeping the check apart from how the form scales float
    // progress: a bar from 0 to 1000 at 500 gives (500 - 0) / (1000 - 0) = 0.5.
    return double(aBar.value() - aBar.minimum()) / (aBar.maximum() - aBar.minimum());
}

}  // namespace

// Registers TFormKind so QTest::addColumn and QFETCH can carry it as test data.
Q_DECLARE_METATYPE(TFormKind)

class ProgressFormTest : public QObject {
    Q_OBJECT
private slots:
    void ShowsOnlyItsRowsAndIsAsHighAsThey_data()
    {
        QTest::addColumn<TFormKind>("kind");
        QTest::addColumn<bool>("cancellable");
        QTest::addColumn<int>("height");
        QTest::addColumn<QStringList>("shown");
        // Each row is 40 high, so two visible rows give 80 and three give 120; the list names the
        // rows that must be visible.
        QTest::newRow("indicator") << TFormKind::Indicator << false << 80 << QStringList{u"lbLabel"_s, u"aiAniIndicator"_s};
        QTest::newRow("indicator, Cancel") << TFormKind::Indicator << true << 120
                                           << QStringList{u"lbLabel"_s, u"aiAniIndicator"_s, u"btCancel"_s};
        QTest::newRow("progress") << TFormKind::Progress << false << 80 << QStringList{u"lbLabel"_s, u"pbProgressBar"_s};
        QTest::newRow("progress, Cancel") << TFormKind::Progress << true << 120
                                          << QStringList{u"lbLabel"_s, u"pbProgressBar"_s, u"btCancel"_s};
    }
    void ShowsOnlyItsRowsAndIsAsHighAsThey()
    {
        QFETCH(TFormKind, kind);
        QFETCH(bool, cancellable);
        QFETCH(int, height);
        QFETCH(QStringList, shown);
        QWidget owner;
        owner.setGeometry(100, 100, 600, 400);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));

        const auto form = MakeForm(kind, cancellable, &owner);
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(form->size(), QSize(320, height));
        QCOMPARE(form->windowTitle(), u"Поиск"_s);
        QCOMPARE(form->lbLabel->text(), u"Ожидание ответа…"_s);
        // The Cancel text is checked even in rows where the button is hidden.
        QCOMPARE(form->btCancel->text(), u"Отмена"_s);
        int top = 0;
        for (const QString& name : {u"lbLabel"_s, u"aiAniIndicator"_s, u"pbProgressBar"_s, u"btCancel"_s}) {
            auto* row = form->findChild<QWidget*>(name);
            QVERIFY2(row != nullptr, qPrintable(name));
            QCOMPARE(row->isVisible(), shown.contains(name));
            if (row->isVisible()) {
                // Visible rows stack from the top with no gap, each the full 320 wide and 40 high;
                // hidden rows add nothing to top.
                QCOMPARE(row->geometry(), QRect(0, top, 320, 40));
                top += 40;
            }
        }
        // Sized before it was placed: centred on its owner with its final size.
        QVERIFY((form->geometry().center() - owner.geometry().center()).manhattanLength() <= 2);
        QVERIFY(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // With no close button, only Cancel is left for the user to signal with, as RefusesToClose
        // checks for every other way.
        QVERIFY(!form->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    }

    void RefusesToClose_data()
    {
        // Each way of asking the window to close, numbered for the switch in RefusesToClose.
        QTest::addColumn<int>("way");
        QTest::newRow("close()") << 0;
        QTest::newRow("window system") << 1;
        QTest::newRow("Escape") << 2;
        QTest::newRow("reject()") << 3;
    }
    void RefusesToClose()
    {
        QFETCH(int, way);
        const auto form = MakeForm(TFormKind::Indicator, false);
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        switch (way) {
        case 0:
            QVERIFY(!form->close());
            break;
        case 1:
            // Closing the QWindow stands for the window system's close request, which the form
            // must also refuse.
            QVERIFY(!form->windowHandle()->close());
            break;
        case 2:
            QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
            break;
        case 3:
            // reject() returns nothing, so only the checks after processing events show it was
            // ignored.
            form->reject();
            break;
        }
        // Lets any close or hide queued by the request take effect before checking.
        QCoreApplication::processEvents();
        QVERIFY(form->isVisible());
        // Still the active modal widget, so it keeps blocking other windows.
        QCOMPARE(QApplication::activeModalWidget(), form.get());
    }

    void CancelOnlyRecordsTheWish()
    {
        const auto form = MakeForm(TFormKind::Indicator, true);
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(!form->FCancelled);
        // Clicking through the window also shows Cancel is reachable while the form is modal.
        ClickThroughWindow(*form->btCancel);
        QVERIFY(form->FCancelled);
        QVERIFY(form->isVisible());
        // Enter does not press Cancel.
        const auto other = MakeForm(TFormKind::Indicator, true);
        QVERIFY(QTest::qWaitForWindowExposed(other.get()));
        QTest::keyClick(other->windowHandle(), Qt::Key_Return);
        QVERIFY(!other->FCancelled);
    }

    // Shown without exec(), the window still keeps the user away from every other one
    // until its owner deletes it.
    void OwnerTakesNoInputWhileShown()
    {
        QWidget owner;
        auto* button = new QPushButton(u"Добавить"_s, &owner);
        button->setGeometry(10, 10, 120, 30);
        owner.resize(400, 300);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        // The baseline click shows the owner takes input before the form appears.
        QSignalSpy clicks(button, &QPushButton::clicked);
        ClickThroughWindow(*button);
        QCOMPARE(clicks.count(), 1);

        auto form = MakeForm(TFormKind::Indicator, false, &owner);
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Both a mouse click and a Space press on the focused button must be blocked while the
        // form exists.
        ClickThroughWindow(*button);
        button->setFocus();
        QTest::keyClick(owner.windowHandle(), Qt::Key_Space);
        QCOMPARE(clicks.count(), 1);

        // Deleting the form is what releases the owner; the same click then counts.
        form.reset();
        ClickThroughWindow(*button);
        QCOMPARE(clicks.count(), 2);
    }

    void UpdateProgressMovesTheBarWithinItsRange_data()
    {
        QTest::addColumn<float>("maximum");
        QTest::addColumn<float>("current");
        QTest::addColumn<double>("filled");
        QTest::newRow("half") << 10.0f << 5.0f << 0.5;
        QTest::newRow("start") << 10.0f << 0.0f << 0.0;
        QTest::newRow("end") << 10.0f << 10.0f << 1.0;
        QTest::newRow("fractional") << 2.5f << 1.25f << 0.5;
        // These rows expect the bar clamped: 15 of 10 shows full, while -1, NaN and a maximum of 0
        // all show empty.
        QTest::newRow("past the end") << 10.0f << 15.0f << 1.0;
        QTest::newRow("below 0") << 10.0f << -1.0f << 0.0;
        QTest::newRow("not a number") << 10.0f << std::numeric_limits<float>::quiet_NaN() << 0.0;
        QTest::newRow("maximum 0") << 0.0f << 5.0f << 0.0;
    }
    void UpdateProgressMovesTheBarWithinItsRange()
    {
        QFETCH(float, maximum);
        QFETCH(float, current);
        QFETCH(double, filled);
        TProgressForm form(nullptr, u"Поиск"_s, u"Начало"_s, maximum, false);
        // A new form starts empty before any update.
        QCOMPARE(Filled(*form.pbProgressBar), 0.0);
        form.UpdateProgress(u"Ответил 127.0.0.5"_s, current);
        QCOMPARE(form.lbLabel->text(), u"Ответил 127.0.0.5"_s);
        QCOMPARE(Filled(*form.pbProgressBar), filled);
    }

    // What the user sees: the left half of the bar is filled, the right half is not.
    void HalfwayBarIsHalfFilledOnScreen()
    {
        TProgressForm form(nullptr, u"Поиск"_s, u"Начало"_s, 10.0f, false);
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.UpdateProgress(u"5 из 10"_s, 5.0f);
        const QImage bar = form.pbProgressBar->grab().toImage();
        const QColor highlight = form.pbProgressBar->palette().color(QPalette::Highlight);
        const auto nearHighlight = [&](int aX) {
            const QColor pixel = bar.pixelColor(aX, bar.height() / 2);
            // A pixel counts as filled when its hue is within 20 of the highlight's and it is
            // clearly saturated, which tolerates style shading but rejects a grey groove.
            return std::abs(pixel.hue() - highlight.hue()) <= 20 && pixel.saturation() > 100;
        };
        QVERIFY(nearHighlight(bar.width() / 4));
        // Probes 4 pixels either side of the middle, so the edge of the fill must fall within 4
        // pixels of half the width.
        QVERIFY(nearHighlight(bar.width() / 2 - 4));
        QVERIFY(!nearHighlight(bar.width() / 2 + 4));
        QVERIFY(!nearHighlight(bar.width() * 3 / 4));
    }

    // Callers loop on the GUI thread: every update lets waiting events run.
    void UpdatesRunPendingEvents_data()
    {
        QTest::addColumn<TFormKind>("kind");
        QTest::newRow("UpdateIndicator") << TFormKind::Indicator;
        QTest::newRow("UpdateProgress") << TFormKind::Progress;
    }
    void UpdatesRunPendingEvents()
    {
        QFETCH(TFormKind, kind);
        const auto form = MakeForm(kind, false);
        bool ran = false;
        // Queued, so the lambda runs only when events are processed; no event loop runs here, so
        // ran becomes true only if the update itself processes events.
        QMetaObject::invokeMethod(form.get(), [&ran] { ran = true; }, Qt::QueuedConnection);
        if (kind == TFormKind::Indicator)
            form->UpdateIndicator(u"Чтение"_s);
        else
            form->UpdateProgress(u"Чтение"_s, 1);
        QVERIFY(ran);
        QCOMPARE(form->lbLabel->text(), u"Чтение"_s);
    }
};

RD6_CONFIGURATOR_TEST_MAIN(ProgressFormTest)
#include "ProgressFormTest.moc"
