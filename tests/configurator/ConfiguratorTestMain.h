#pragma once
// main() of the configurator's Qt tests: a fresh HOME, so that nothing a test does reaches
// the user's files, and the Fusion style, so that sizes and pictures do not depend on the
// desktop. The platform (offscreen) comes from the environment the test runs in.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#define RD6_CONFIGURATOR_TEST_MAIN(TestClass)                     \
    int main(int argc, char** argv)                               \
    {                                                             \
        QTemporaryDir home;                                       \
        if (!home.isValid())                                      \
            return 1;                                             \
        qputenv("HOME", QFile::encodeName(home.path()));          \
        QApplication app(argc, argv);                             \
        QApplication::setStyle(QStringLiteral("Fusion"));         \
        TestClass test;                                           \
        return QTest::qExec(&test, argc, argv);                   \
    }
