// The number dialog in its integer form, answered as a user would: the limits it applies and
// the value OK hands back right after typing.
#include "ConfiguratorTestMain.h"
#include "EditVariableNumberUnit.h"
#include "Int64SpinBoxUnit.h"
#include "ModalDialogDriverUnit.h"

#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

// Opens TEditVariableNumberForm in its integer form for real with exec(), types into the 64-bit
// box and clicks OK, then checks the limits the box got and the value the form hands back.
class EditVariableNumberTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the limits passed to SetIntegerValue, the base, the keys typed, the limits
    // the box should then report and the value IntegerValue should return. Row "(-5, 0)": the -5
    // minimum stays and the 0 maximum becomes INT32_MAX, so 2147483647 is stored as typed. Row
    // "(0, 0)": -2147483649 is one below INT32_MIN and comes back clamped to INT32_MIN.
    void IntegerLimitsAndOK_data()
    {
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<bool>("hexadecimal");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("shownMin");
        QTest::addColumn<qint64>("shownMax");
        QTest::addColumn<qint64>("stored");
        // A limit of 0 is the 32-bit bound on its side, also when the other limit is negative.
        QTest::newRow("(0, 0)") << qint64(0) << qint64(0) << false << u"-2147483649"_s << qint64(INT32_MIN)
                                << qint64(INT32_MAX) << qint64(INT32_MIN);
        QTest::newRow("(-5, 0)") << qint64(-5) << qint64(0) << false << u"2147483647"_s << qint64(-5)
                                 << qint64(INT32_MAX) << qint64(INT32_MAX);
        QTest::newRow("(0, 4294967295)") << qint64(0) << qint64(4294967295) << false << u"4294967295"_s
                                         << qint64(INT32_MIN) << qint64(4294967295) << qint64(4294967295);
        QTest::newRow("hex, OK right after typing") << qint64(0) << qint64(0) << true << u"26"_s
                                                     << qint64(INT32_MIN) << qint64(INT32_MAX) << qint64(26);
    }
    void IntegerLimitsAndOK()
    {
        QFETCH(qint64, min);
        QFETCH(qint64, max);
        QFETCH(bool, hexadecimal);
        QFETCH(QString, typed);
        QFETCH(qint64, shownMin);
        QFETCH(qint64, shownMax);
        QFETCH(qint64, stored);
        TEditVariableNumberForm form;
        form.SetIntegerValue(u"Скорость"_s, 7, min, max, hexadecimal);
        // The box must also be found under the object name "sbValue", and that lookup must return
        // the same widget as sbIntegerValue.
        QCOMPARE(form.findChild<QWidget*>(u"sbValue"_s), form.sbIntegerValue);
        QCOMPARE(form.sbIntegerValue->Minimum(), shownMin);
        QCOMPARE(form.sbIntegerValue->Maximum(), shownMax);
        // The handler runs once exec() below has shown the dialog. OK is clicked straight after
        // the keys, with no Return, so the typed text reaches IntegerValue only if the dialog
        // takes it in itself. In the hex row, "26" is stored as 26.
        WhenModalDialogShownAs<TEditVariableNumberForm>([&](TEditVariableNumberForm& aForm) {
            aForm.sbIntegerValue->setFocus();
            aForm.sbIntegerValue->selectAll();
            QTest::keyClicks(aForm.sbIntegerValue, typed);
            aForm.btOK->click();
        });
        // exec() returns only after the handler's OK click, so Accepted here shows that the click
        // closed the dialog.
        QCOMPARE(form.exec(), int(QDialog::Accepted));
        QCOMPARE(form.IntegerValue(), stored);
        QCOMPARE(form.windowTitle(), u"Скорость"_s);
    }
};

RD6_CONFIGURATOR_TEST_MAIN(EditVariableNumberTest)
#include "EditVariableNumberTest.moc"
