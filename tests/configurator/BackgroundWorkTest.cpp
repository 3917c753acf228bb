// Work behind the busy window: it runs on another thread while the GUI thread goes on, the
// busy window shows its texts and goes away, and whatever the work throws comes back to the
// caller instead of ending the program.
#include "BackgroundWorkUnit.h"
#include "ConfiguratorTestMain.h"
#include "ModalDialogDriverUnit.h"
#include "ProgressUnit.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace Qt::Literals::StringLiterals;

class BackgroundWorkTest : public QObject {
    Q_OBJECT
private slots:
    // The work waits for the GUI thread: it would never end if the GUI thread were waiting
    // for it.
    void TheGUIThreadRunsWhileTheWorkRuns()
    {
        const std::thread::id guiThread = std::this_thread::get_id();
        std::atomic<bool> released{false};
        std::thread::id workThread;
        QString caption, label;
        bool busyModal = false;
        WhenModalDialogShown("TProgressForm", [&](QWidget& aBusy) {
            caption = aBusy.windowTitle();
            label = static_cast<TProgressForm&>(aBusy).lbLabel->text();
            busyModal = aBusy.windowModality() == Qt::ApplicationModal;
            released = true;
        });
        const std::exception_ptr failure =
            RunBehindBusyWindow(nullptr, u"Поиск приборов"_s, u"Опрос USB-устройств..."_s, [&] {
                workThread = std::this_thread::get_id();
                while (!released)
                    std::this_thread::yield();
            });
        QVERIFY(!failure);
        QVERIFY(workThread != guiThread);
        QCOMPARE(caption, u"Поиск приборов"_s);
        QCOMPARE(label, u"Опрос USB-устройств..."_s);
        QVERIFY(busyModal);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void WhatTheWorkThrowsComesBack_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("std::runtime_error") << 0;
        QTest::newRow("an int") << 1;
    }
    void WhatTheWorkThrowsComesBack()
    {
        QFETCH(int, kind);
        const std::exception_ptr failure = RunBehindBusyWindow(nullptr, u"Поиск приборов"_s, QString(), [kind] {
            if (kind == 0)
                throw std::runtime_error("no socket");
            throw 42;
        });
        QVERIFY(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const std::runtime_error& error) {
            QCOMPARE(kind, 0);
            QCOMPARE(QByteArray(error.what()), QByteArray("no socket"));
        } catch (int value) {
            QCOMPARE(kind, 1);
            QCOMPARE(value, 42);
        }
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    // Work that ends before the loop has begun still ends the wait.
    void InstantWorkEnds()
    {
        int runs = 0;
        QVERIFY(!RunBehindBusyWindow(nullptr, u"x"_s, u"y"_s, [&runs] { ++runs; }));
        QCOMPARE(runs, 1);
    }
};

RD6_CONFIGURATOR_TEST_MAIN(BackgroundWorkTest)
#include "BackgroundWorkTest.moc"
