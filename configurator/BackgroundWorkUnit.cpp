#include "BackgroundWorkUnit.h"

#include "ProgressUnit.h"

#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

namespace {

constexpr int CLabelRefreshMs = 100;

}  // namespace

std::exception_ptr RunBehindBusyWindow(QWidget* aOwner, const QString& aCaption, const QString& aLabel,
                                       const std::function<void()>& aWork)
{
    const auto busy = std::make_unique<TProgressForm>(aOwner, aCaption, aLabel, false);
    QEventLoop loop;
    std::atomic<bool> finished{false};
    std::exception_ptr failure;

    // The worker only sets the flag; the GUI thread notices it on its next tick, so nothing
    // crosses threads but the flag and, after the join, the failure.
    QTimer ticker;
    ticker.setInterval(CLabelRefreshMs);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        busy->lbLabel->setText(aLabel);
        if (finished)
            loop.quit();
    });
    ticker.start();

    std::thread worker([&] {
        try {
            aWork();
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
    });
    // Input to other windows is blocked by the busy window, so the loop runs only painting,
    // timers and what the work's own owners post.
    // Another loop may be told to end the application meanwhile: go on until the work is done.
    while (!finished)
        loop.exec();
    worker.join();
    return failure;
}
