// The 64-bit integer box as the user types into it: what is typed is taken in when editing
// ends, hexadecimal texts are rewritten, and the value never leaves the range.
#include "ConfiguratorTestMain.h"
#include "Int64SpinBoxUnit.h"

#include <QLineEdit>

#include <cstdint>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr std::int64_t CInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t CInt64Max = std::numeric_limits<std::int64_t>::max();

}  // namespace

class Int64SpinBoxTest : public QObject {
    Q_OBJECT
private slots:
    void TypedTextIsTakenInWhenEditingEnds_data()
    {
        QTest::addColumn<bool>("hexadecimal");
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<QString>("typed");  // keys; a leading "=" sets the text directly
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("shown");
        // The box starts at 5.
        QTest::newRow("hex 26") << true << qint64(INT32_MIN) << qint64(INT32_MAX) << u"26"_s << qint64(26)
                                << u"0x1A"_s;
        QTest::newRow("hex blank minus one") << true << qint64(INT32_MIN) << qint64(INT32_MAX) << u"= -1"_s
                                             << qint64(-1) << u"0xFFFFFFFFFFFFFFFF"_s;
        QTest::newRow("hex 1A without prefix keeps the value")
            << true << qint64(INT32_MIN) << qint64(INT32_MAX) << u"1A"_s << qint64(5) << u"0x5"_s;
        QTest::newRow("hex with prefix") << true << qint64(INT32_MIN) << qint64(INT32_MAX) << u"=$1a"_s << qint64(26)
                                         << u"0x1A"_s;
        QTest::newRow("hex past the maximum is clamped")
            << true << qint64(INT32_MIN) << qint64(4294967295) << u"=0x1FFFFFFFF"_s << qint64(4294967295)
            << u"0xFFFFFFFF"_s;
        QTest::newRow("hex letters cannot be typed in decimal")
            << false << qint64(INT32_MIN) << qint64(INT32_MAX) << u"1a2"_s << qint64(12) << u"12"_s;
        QTest::newRow("below the minimum is clamped")
            << false << qint64(-5) << qint64(INT32_MAX) << u"-7"_s << qint64(-5) << u"-5"_s;
        QTest::newRow("the whole 64-bit range")
            << false << qint64(CInt64Min) << qint64(CInt64Max) << u"-9223372036854775808"_s << qint64(CInt64Min)
            << u"-9223372036854775808"_s;
        QTest::newRow("past 64 bits keeps the value")
            << false << qint64(CInt64Min) << qint64(CInt64Max) << u"99999999999999999999"_s << qint64(5) << u"5"_s;
    }
    void TypedTextIsTakenInWhenEditingEnds()
    {
        QFETCH(bool, hexadecimal);
        QFETCH(qint64, minimum);
        QFETCH(qint64, maximum);
        QFETCH(QString, typed);
        QFETCH(qint64, value);
        QFETCH(QString, shown);
        TInt64SpinBox box;
        box.SetHexadecimal(hexadecimal);
        box.SetRange(minimum, maximum);
        box.SetValue(5);
        QCOMPARE(box.text(), u"5"_s);  // opens in decimal either way
        box.show();
        box.setFocus();
        box.selectAll();
        if (typed.startsWith(u'='))
            box.findChild<QLineEdit*>()->setText(typed.mid(1));
        else
            QTest::keyClicks(&box, typed);
        QTest::keyClick(&box, Qt::Key_Return);
        QCOMPARE(box.Value(), value);
        QCOMPARE(box.text(), shown);
    }

    // A caller that reads the value right after typing takes the text in first.
    void ApplyTextTakesInWhatIsBeingTyped()
    {
        TInt64SpinBox box;
        box.SetHexadecimal(true);
        box.show();
        box.setFocus();
        box.selectAll();
        QTest::keyClicks(&box, u"255"_s);
        box.ApplyText();
        QCOMPARE(box.Value(), 255);
        QCOMPARE(box.text(), u"0xFF"_s);
    }

    void StepsStopAtTheLimits()
    {
        TInt64SpinBox box;
        box.SetRange(CInt64Max - 1, CInt64Max);
        box.SetValue(CInt64Max - 1);
        box.stepBy(5);
        QCOMPARE(box.Value(), CInt64Max);
        box.SetRange(CInt64Min, CInt64Min + 1);
        box.stepBy(-3);
        QCOMPARE(box.Value(), CInt64Min);
    }
};

RD6_CONFIGURATOR_TEST_MAIN(Int64SpinBoxTest)
#include "Int64SpinBoxTest.moc"
