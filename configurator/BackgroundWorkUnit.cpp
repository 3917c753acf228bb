#include "BackgroundWorkUnit.h"

#include "DeviceCallWorkerUnit.h"
#include "ProgressUnit.h"

#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <memory>

namespace {

constexpr int CLabelRefreshMs = 100;

}  // namespace

TEventPump LocalEventLoopPump(QEventLoop& aLoop)
{
    // Input to other windows is blocked by the modal windows, so the loop runs only painting,
    // timers and what the work's own owners post. Another loop may be told to end the
    // application meanwhile: the hand-off calls Pump again until the work is done.
    // The quit is posted: one that arrives before exec() starts ends it at once, and one that
    // is still queued when the loop goes away is dropped with it.
    return {[&aLoop] { aLoop.exec(); },
            [&aLoop] { QMetaObject::invokeMethod(&aLoop, &QEventLoop::quit, Qt::QueuedConnection); }};
}

std::exception_ptr RunBehindBusyWindow(QWidget* aOwner, const QString& aCaption, const QString& aLabel,
                                       const std::function<void()>& aWork)
{
    const auto busy = std::make_unique<TProgressForm>(aOwner, aCaption, aLabel, false);
    QEventLoop loop;
    QTimer ticker;
    ticker.setInterval(CLabelRefreshMs);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] { busy->lbLabel->setText(aLabel); });
    ticker.start();
    try {
        RunDeviceCall(aWork, LocalEventLoopPump(loop));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}
