#pragma once
// Work that may block (USB reads, waiting for UDP answers) runs on a worker thread while the
// busy window shows and the GUI thread keeps processing events: windows repaint and timers tick.
#include <QString>

#include <exception>
#include <functional>

class QEventLoop;
class QWidget;
struct TEventPump;

// Events of the GUI thread while a device call runs on the worker: aLoop runs until the call
// has ended. aLoop must outlive the call.
TEventPump LocalEventLoopPump(QEventLoop& aLoop);

// Shows the busy window (indicator form, no Cancel) with aCaption and aLabel, runs aWork on a
// new thread and returns once that thread has been joined; the label is renewed every 100 ms.
// Everything aWork throws is caught on the worker and handed back here, never rethrown: the
// caller decides what a failure means. aWork must not touch widgets.
std::exception_ptr RunBehindBusyWindow(QWidget* aOwner, const QString& aCaption, const QString& aLabel,
                                       const std::function<void()>& aWork);
