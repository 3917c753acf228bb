// The 64-bit integer box as the user types into it: what is typed is taken in when editing
// ends, hexadecimal texts are rewritten, and the value never leaves the range.
#include "ConfiguratorTestMain.h"
#include "Int64SpinBoxUnit.h"

#include <QLineEdit>

#include <cstdint>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// The qint64 bounds let the rows type and step right at the ends of the 64-bit range, where an
// off-by-one or an overflow would show.
constexpr qint64 CInt64Min = std::numeric_limits<qint64>::min();
constexpr qint64 CInt64Max = std::numeric_limits<qint64>::max();

}  // namespace

// Each case builds a fresh TInt64SpinBox, sets the base and range, and checks Value() and the text
// after typing, after ApplyText or after stepBy.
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
        // The leading space reaches the text only because "=" bypasses the keys. It is still read
        // as -1, which in hex is shown as the full 64 bits, sixteen F's.
        QTest::newRow("hex blank minus one") << true << qint64(INT32_MIN) << qint64(INT32_MAX) << u"= -1"_s
                                             << qint64(-1) << u"0xFFFFFFFFFFFFFFFF"_s;
        // In hex mode, digits without a prefix are read as decimal ("26" becomes 0x1A), while "1A"
        // without a prefix is not taken. The value stays at 5 but is rewritten in hex as "0x5".
        QTest::newRow("hex 1A without prefix keeps the value")
            << true << qint64(INT32_MIN) << qint64(INT32_MAX) << u"1A"_s << qint64(5) << u"0x5"_s;
        QTest::newRow("hex with prefix") << true << qint64(INT32_MIN) << qint64(INT32_MAX) << u"=$1a"_s << qint64(26)
                                         << u"0x1A"_s;
        // 0x1FFFFFFFF is 8589934591, above the maximum 4294967295, so it is clamped to 0xFFFFFFFF.
        QTest::newRow("hex past the maximum is clamped")
            << true << qint64(INT32_MIN) << qint64(4294967295) << u"=0x1FFFFFFFF"_s << qint64(4294967295)
            << u"0xFFFFFFFF"_s;
        // The key "a" is dropped in decimal mode, leaving "12".
        QTest::newRow("hex letters cannot be typed in decimal")
            << false << qint64(INT32_MIN) << qint64(INT32_MAX) << u"1a2"_s << qint64(12) << u"12"_s;
        QTest::newRow("below the minimum is clamped")
            << false << qint64(-5) << qint64(INT32_MAX) << u"-7"_s << qint64(-5) << u"-5"_s;
        QTest::newRow("the whole 64-bit range")
            << false << qint64(CInt64Min) << qint64(CInt64Max) << u"-9223372036854775808"_s << qint64(CInt64Min)
            << u"-9223372036854775808"_s;
        // Twenty nines do not fit in qint64, so the starting 5 is kept rather than clamped to a
        // limit.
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
        // An "=" row writes the line edit's text directly, so characters that might be refused as
        // keys ("$", a space) still reach the box. Return then ends the edit the same way as for
        // typed keys.
        if (typed.startsWith(u'='))
            box.findChild<QLineEdit*>()->setText(typed.mid(1));
        else
            QTest::keyClicks(&box, typed);
        // Return ends editing: the text is parsed, clamped into the range and rewritten in the
        // box's base, so the shown text is checked as well as the value.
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
        // Without Return nothing would be taken in. ApplyText parses "255" as decimal even in hex
        // mode and rewrites it as "0xFF".
        box.ApplyText();
        QCOMPARE(box.Value(), 255);
        QCOMPARE(box.text(), u"0xFF"_s);
    }

    // stepBy must saturate at the limits with no 64-bit overflow. Rows "whole range up from -1"
    // and "down from 0" check that crossing zero gives no carry error. Row "a step past the range"
    // starts at 0, adds 100 and stops at 5.
    void StepsStopAtTheLimits_data()
    {
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<int>("steps");
        QTest::addColumn<qint64>("value");
        QTest::newRow("up to the top") << CInt64Max - 1 << CInt64Max << CInt64Max - 1 << 5 << CInt64Max;
        QTest::newRow("down to the bottom") << CInt64Min << CInt64Min + 1 << CInt64Min + 1 << -3 << CInt64Min;
        QTest::newRow("whole range up from -1") << CInt64Min << CInt64Max << qint64(-1) << 1 << qint64(0);
        QTest::newRow("whole range down from 0") << CInt64Min << CInt64Max << qint64(0) << -1 << qint64(-1);
        QTest::newRow("whole range up from the bottom") << CInt64Min << CInt64Max << CInt64Min << 10 << CInt64Min + 10;
        QTest::newRow("whole range down from the top") << CInt64Min << CInt64Max << CInt64Max << -10 << CInt64Max - 10;
        QTest::newRow("whole range up at the top") << CInt64Min << CInt64Max << CInt64Max << 10 << CInt64Max;
        QTest::newRow("whole range down at the bottom") << CInt64Min << CInt64Max << CInt64Min << -10 << CInt64Min;
        QTest::newRow("a step past the range") << qint64(-5) << qint64(5) << qint64(0) << 100 << qint64(5);
    }
    void StepsStopAtTheLimits()
    {
        QFETCH(qint64, minimum);
        QFETCH(qint64, maximum);
        QFETCH(qint64, start);
        QFETCH(int, steps);
        QFETCH(qint64, value);
        TInt64SpinBox box;
        box.SetRange(minimum, maximum);
        box.SetValue(start);
        // One call with the whole count, not repeated single steps, so a sum past the range must
        // be clamped rather than wrap around: CInt64Max plus 10 stays CInt64Max.
        box.stepBy(steps);
        QCOMPARE(box.Value(), value);
    }
};

RD6_CONFIGURATOR_TEST_MAIN(Int64SpinBoxTest)
#include "Int64SpinBoxTest.moc"
