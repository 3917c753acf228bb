// RD6L: the desktop configurator of РД-6 converters and rd6d's ports.
#include "ExchangeContextUnit.h"
#include "GUILUnit.h"

#include <QApplication>

#include <csignal>

int main(int argc, char** argv)
{
    // A service that goes away mid-request must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    TExchangeContext context;
    // Qt has taken its own options out of the arguments by now.
    const auto form = StartRD6L(QApplication::arguments());
    return application.exec();
}
