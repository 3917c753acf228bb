// The value editors' entry routines on real variables, answered as a user would: what each
// dialog opens with, what OK stores, and that Cancel or closing the window stores nothing.
// Numbers show in the C locale: the numeric cases also run with LANG=ru_RU.UTF-8.
#include "ConfiguratorTestMain.h"
#include "EditVariableListUnit.h"
#include "EditVariableNumberUnit.h"
#include "EditVariableStringUnit.h"
#include "ExceptionUnit.h"
#include "Int64SpinBoxUnit.h"
#include "ModalDialogDriverUnit.h"
#include "VariableIPUnit.h"
#include "VariableListUnit.h"
#include "VariableSingleUnit.h"
#include "VariableStringUnit.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// A float without a value; the tests check it with std::isnan, since NaN never compares equal.
constexpr float CNaN = std::numeric_limits<float>::quiet_NaN();
// Opaque black and opaque red in ARGB, the text colours the tests expect for accepted and refused
// input.
const QColor CValidColor(0xFF000000u);
const QColor CInvalidColor(0xFFFF0000u);

// The editors show validity through the field palette's Text role, so that is what is read back.
QColor TextColor(const QLineEdit& aField)
{
    return aField.palette().color(QPalette::Text);
}

// Replaces the box's or field's text with aText as typed.
void TypeOver(QWidget& aInput, const QString& aText)
{
    // Focus comes first so the key clicks reach the widget; selecting all makes the typed text
    // replace the current text instead of adding to it.
    aInput.setFocus();
    if (auto* spinBox = qobject_cast<QAbstractSpinBox*>(&aInput))
        spinBox->selectAll();
    else if (auto* field = qobject_cast<QLineEdit*>(&aInput))
        field->selectAll();
    // Keystrokes pass through the widget's validator, so characters it refuses are dropped, as
    // they would be for a user.
    QTest::keyClicks(&aInput, aText);
}

// Each helper builds a variable with no parent, owned by the unique_ptr; FName is what the dialog
// shows as its caption.
std::unique_ptr<TVariableSingle> NewSingle(float aValue, float aDefault, uint8_t aDecimal)
{
    auto variable = std::make_unique<TVariableSingle>(nullptr);
    variable->FName = "Ток, мА";
    variable->FValue = aValue;
    variable->FDefault = aDefault;
    variable->FDecimal = aDecimal;
    return variable;
}

std::unique_ptr<TVariableString> NewString(const std::string& aValue, uint8_t aMinLength)
{
    auto variable = std::make_unique<TVariableString>(nullptr);
    variable->FName = "Пароль";
    // 16 bytes at 1 byte per character: the tests expect edValue's maxLength to be 16.
    variable->FSize = 16;
    variable->FBytesPerChar = 1;
    variable->FValue = aValue;
    variable->FMinLength = aMinLength;
    return variable;
}

std::unique_ptr<TVariableIP> NewIP(uint32_t aValue)
{
    auto variable = std::make_unique<TVariableIP>(nullptr);
    variable->FName = "IP-адрес";
    variable->FValue = aValue;
    return variable;
}

std::unique_ptr<TVariableList> NewList(int32_t aValue)
{
    auto variable = std::make_unique<TVariableList>(nullptr);
    variable->FName = "Чётность";
    // The keys are given out of order (3, 0, 2); the test expects the combo ordered by key: "Нет",
    // "Even", "Odd".
    variable->FValues = {{3, "Odd"}, {0, "Нет"}, {2, "Even"}};
    variable->FValue = aValue;
    return variable;
}

// An empty aAllowedValues leads to the plain number editor; a non-empty one leads to a pick list
// of those raw values.
std::unique_ptr<TVariableInteger> NewInteger(int64_t aRawValue, std::vector<int64_t> aAllowedValues)
{
    auto variable = std::make_unique<TVariableInteger>(nullptr);
    variable->FName = "Скорость";
    variable->FSize = 4;
    variable->FRawValue = aRawValue;
    variable->FAllowedValues = std::move(aAllowedValues);
    return variable;
}

std::unique_ptr<TVariableSingleArray> NewSingleArray()
{
    auto variable = std::make_unique<TVariableSingleArray>(nullptr);
    variable->FName = "Коэффициенты";
    variable->FDecimal = 3;
    // The middle element is NaN with default 5, so its editor opens showing 5.000; the other
    // defaults are never shown.
    variable->FValues = {1.5f, CNaN, 3.0f};
    variable->FDefaults = {0.0f, 5.0f, 0.0f};
    return variable;
}

// One kind of variable with the routine that edits it.
struct TEditorCase {
    // The factory and the editor are stored as std::function so that a single data column can
    // carry any kind; Q_DECLARE_METATYPE below lets QTest store it.
    std::function<std::unique_ptr<TVariable>()> FNewVariable;
    std::function<bool(TVariable&)> FEdit;
};

}  // namespace

Q_DECLARE_METATYPE(TEditorCase)

class VariableEditorsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The Russian run must really have a comma locale, or it proves nothing.
        if (qgetenv("LANG").startsWith("ru_RU"))
            QCOMPARE(QLocale().decimalPoint(), u","_s);
    }

    void NaNOpensWithTheDefault()
    {
        // A NaN value with default 2.5 and 2 decimals opens as "2.50". Cancel keeps NaN; OK
        // without typing then stores the shown default.
        const auto variable = NewSingle(CNaN, 2.5f, 2);
        WhenModalDialogShownAs<TEditVariableNumberForm>([](TEditVariableNumberForm& aForm) {
            QCOMPARE(aForm.windowTitle(), u"Ток, мА"_s);
            QCOMPARE(aForm.sbValue->text(), u"2.50"_s);
            aForm.btCancel->click();
        });
        QVERIFY(!EditSingleVariable(*variable));
        QVERIFY(std::isnan(variable->FValue));

        // A second round on the same variable, which is still NaN after the Cancel above.
        WhenModalDialogShownAs<TEditVariableNumberForm>([](TEditVariableNumberForm& aForm) { aForm.btOK->click(); });
        QVERIFY(EditSingleVariable(*variable));
        QCOMPARE(variable->FValue, 2.5f);
    }

    void FloatIsStoredWithinItsLimits_data()
    {
        QTest::addColumn<float>("min");
        QTest::addColumn<float>("max");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<float>("stored");
        QTest::newRow("typed as shown") << -10.0f << 10.0f << 2 << u"7.25"_s << 7.25f;
        // The box rounds its limit 0.15 to 0.2 at one digit: the stored value keeps 0.15.
        QTest::newRow("limit finer than the digits") << 0.05f << 0.15f << 1 << u"0.2"_s << 0.15f;
        // A min and max of 0 both mean no limits, so -123456.5 is accepted as typed.
        QTest::newRow("no limits") << 0.0f << 0.0f << 2 << u"-123456.5"_s << -123456.5f;
    }
    void FloatIsStoredWithinItsLimits()
    {
        QFETCH(float, min);
        QFETCH(float, max);
        QFETCH(int, decimals);
        QFETCH(QString, typed);
        QFETCH(float, stored);
        // The starting value 0.1 and the limits are set before the dialog opens, so the box opens
        // already constrained.
        const auto variable = NewSingle(0.1f, 0.0f, uint8_t(decimals));
        variable->FMinValue = min;
        variable->FMaxValue = max;
        WhenModalDialogShownAs<TEditVariableNumberForm>([&](TEditVariableNumberForm& aForm) {
            TypeOver(*aForm.sbValue, typed);
            aForm.btOK->click();
        });
        QVERIFY(EditSingleVariable(*variable));
        QCOMPARE(variable->FValue, stored);
    }

    void EditSingleValueShowsItsDigits()
    {
        float value = 4.0f;
        WhenModalDialogShownAs<TEditVariableNumberForm>([](TEditVariableNumberForm& aForm) {
            QCOMPARE(aForm.windowTitle(), u"Введите измеренное значение, мА"_s);
            QCOMPARE(aForm.sbValue->text(), u"4.000"_s);
            TypeOver(*aForm.sbValue, u"20.125"_s);
            aForm.btOK->click();
        });
        // Limits of 0 and 0 with 3 decimals: the value shows as 4.000, and 20.125, exactly
        // representable as a float, comes back unchanged.
        QVERIFY(EditSingleValue(value, u"Введите измеренное значение, мА"_s, 0, 0, 3));
        QCOMPARE(value, 20.125f);
    }

    void FloatArrayKeepsTheConfirmedElements()
    {
        const auto variable = NewSingleArray();
        QStringList shown;
        // Element 0 shows 1.500. The handler for the next window is registered before OK is
        // clicked, because the next element's dialog opens as soon as this one closes.
        WhenModalDialogShownAs<TEditVariableNumberForm>([&](TEditVariableNumberForm& aForm) {
            shown << aForm.windowTitle() + u' ' + aForm.sbValue->text();
            TypeOver(*aForm.sbValue, u"7.5"_s);
            // The same window opens again for the next element.
            WhenModalDialogShownAs<TEditVariableNumberForm>([&](TEditVariableNumberForm& aNext) {
                shown << aNext.windowTitle() + u' ' + aNext.sbValue->text();
                TypeOver(*aNext.sbValue, u"9"_s);
                aNext.btCancel->click();
            });
            aForm.btOK->click();
        });
        QVERIFY(EditSingleArrayVariable(*variable));
        // Only two windows appear: Cancel on element 1 ends the loop. Element 0 keeps 7.5, element
        // 1 stays NaN despite the typed 9, and element 2 keeps 3.0; the call still returns true.
        QCOMPARE(shown, (QStringList{u"Коэффициенты[0] 1.500"_s, u"Коэффициенты[1] 5.000"_s}));
        QCOMPARE(variable->FValues[0], 7.5f);
        QVERIFY(std::isnan(variable->FValues[1]));
        QCOMPARE(variable->FValues[2], 3.0f);

        // An empty array opens no dialog and returns false, so no handler is registered.
        TVariableSingleArray empty(nullptr);
        QVERIFY(!EditSingleArrayVariable(empty));
    }

    void IntegerStoresTheRawValue()
    {
        // Engineering value = raw × 10 + 0.
        const auto variable = NewInteger(5, {});
        // With a coefficient of 10, raw 5 shows as 50, and typing 120 stores 120 / 10 = 12.
        variable->FKCoefficient = 10;
        WhenModalDialogShownAs<TEditVariableNumberForm>([](TEditVariableNumberForm& aForm) {
            QCOMPARE(aForm.sbIntegerValue->text(), u"50"_s);
            TypeOver(*aForm.sbIntegerValue, u"120"_s);
            aForm.btOK->click();
        });
        QVERIFY(EditIntegerVariable(*variable));
        QCOMPARE(variable->FRawValue, int64_t(12));
    }

    void ShortTextIsRedAndOKDisabled()
    {
        const auto variable = NewString("abc", 8);
        WhenModalDialogShownAs<TEditVariableStringForm>([](TEditVariableStringForm& aForm) {
            // The minimum is 8 and "abc" has 3 characters: red, with OK disabled. Adding "1234"
            // makes 7, still refused, and the OK click leaves the dialog open; "5" makes 8, which
            // turns the text black and enables OK.
            QCOMPARE(aForm.FMinLength, 8);
            QCOMPARE(aForm.edValue->maxLength(), 16);
            QCOMPARE(TextColor(*aForm.edValue), CInvalidColor);
            QVERIFY(!aForm.btOK->isEnabled());
            // Typed without selecting; the stored "abc12345" shows that the keys were added after
            // "abc".
            QTest::keyClicks(aForm.edValue, u"1234"_s);
            QCOMPARE(TextColor(*aForm.edValue), CInvalidColor);
            QVERIFY(!aForm.btOK->isEnabled());
            aForm.btOK->click();
            QVERIFY(aForm.isVisible());
            QTest::keyClicks(aForm.edValue, u"5"_s);
            QCOMPARE(TextColor(*aForm.edValue), CValidColor);
            QVERIFY(aForm.btOK->isEnabled());
            aForm.btOK->click();
        });
        QVERIFY(EditStringVariable(*variable));
        QCOMPARE(variable->FValue, std::string("abc12345"));
    }

    void NumbersOnlyTextTakesDigits()
    {
        const auto variable = NewString("", 0);
        // With FNumbersOnly, the field refuses letters and '-', so "1a2-3" leaves "123".
        variable->FNumbersOnly = true;
        WhenModalDialogShownAs<TEditVariableStringForm>([](TEditVariableStringForm& aForm) {
            QTest::keyClicks(aForm.edValue, u"1a2-3"_s);
            aForm.btOK->click();
        });
        QVERIFY(EditStringVariable(*variable));
        QCOMPARE(variable->FValue, std::string("123"));
    }

    void TextEndsAtItsFirstZero()
    {
        // As read from the device's 16 bytes: 7 characters, then zeros.
        const auto variable = NewString(std::string("РД-6 №1") + std::string(9, '\0'), 0);
        WhenModalDialogShownAs<TEditVariableStringForm>([](TEditVariableStringForm& aForm) {
            QCOMPARE(aForm.edValue->text(), u"РД-6 №1"_s);
            // Moves the cursor to the end without selecting, so "2" goes after "1".
            aForm.edValue->end(false);
            QTest::keyClicks(aForm.edValue, u"2"_s);
            aForm.btOK->click();
        });
        QVERIFY(EditStringVariable(*variable));
        QCOMPARE(variable->FValue, std::string("РД-6 №12"));
    }

    void TextWithoutDeviceRoomOpensWhole()
    {
        // An informational text has no size: its field has no length limit either.
        const auto variable = NewString("Версия прошивки 1.004", 0);
        // With no size and no bytes per character, the whole text is shown; Cancel then returns
        // false.
        variable->FSize = 0;
        variable->FBytesPerChar = 0;
        WhenModalDialogShownAs<TEditVariableStringForm>([](TEditVariableStringForm& aForm) {
            QCOMPARE(aForm.edValue->text(), u"Версия прошивки 1.004"_s);
            aForm.btCancel->click();
        });
        QVERIFY(!EditStringVariable(*variable));
    }

    void IPAddressBothWays_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<uint>("stored");
        QTest::newRow("192.168.0.1 kept") << u"192.168.0.1"_s << true << 0xC0A80001u;
        QTest::newRow("10.0.0.254") << u"10.0.0.254"_s << true << 0x0A0000FEu;
        QTest::newRow("255.255.255.0") << u"255.255.255.0"_s << true << 0xFFFFFF00u;
        // Leading zeros, three parts and 256 are all refused: OK stays disabled, Cancel ends the
        // dialog, and the original 0xC0A80001 remains.
        QTest::newRow("leading zeros") << u"192.168.000.1"_s << false << 0xC0A80001u;
        QTest::newRow("three numbers") << u"192.168.1"_s << false << 0xC0A80001u;
        QTest::newRow("a number past 255") << u"192.168.0.256"_s << false << 0xC0A80001u;
        QTest::newRow("letters are not taken") << u"1.2.3.4x"_s << true << 0x01020304u;
    }
    void IPAddressBothWays()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QFETCH(uint, stored);
        const auto variable = NewIP(0xC0A80001u);
        WhenModalDialogShownAs<TEditVariableStringForm>([&](TEditVariableStringForm& aForm) {
            QCOMPARE(aForm.edValue->text(), u"192.168.0.1"_s);
            QCOMPARE(aForm.edValue->maxLength(), 16);
            // OK starts disabled even though the shown address is valid; after typing, it follows
            // the validity of the typed text.
            QVERIFY(!aForm.btOK->isEnabled());
            TypeOver(*aForm.edValue, typed);
            QCOMPARE(aForm.btOK->isEnabled(), accepted);
            QCOMPARE(TextColor(*aForm.edValue), accepted ? CValidColor : CInvalidColor);
            aForm.btOK->click();
            // When OK is disabled, the click leaves the dialog open, and Cancel closes it so
            // EditIPVariable returns false.
            if (aForm.isVisible())
                aForm.btCancel->click();
        });
        QCOMPARE(EditIPVariable(*variable), accepted);
        QCOMPARE(variable->FValue, uint32_t(stored));
    }

    void IPThatDoesNotConvertRaises()
    {
        const auto variable = NewIP(0xC0A80001u);
        // The form is driven without exec. setText bypasses the keystroke filtering, so SetValues
        // gets text that does not convert; it must raise RSValueIsNotIP and leave FValue
        // unchanged.
        TEditVariableStringForm form;
        form.GetValues(*variable);
        form.edValue->setText(u"192.168.000.1"_s);
        try {
            form.SetValues(*variable);
            QFAIL("no error");
        } catch (const Exception& error) {
            QCOMPARE(QString::fromUtf8(error.what()), RSValueIsNotIP);
        }
        QCOMPARE(variable->FValue, 0xC0A80001u);
    }

    void ListValueWithoutCaptionIsKept()
    {
        // Value 7 has no caption, so the combo has no current item (index -1); OK then returns
        // false and 7 is kept.
        const auto variable = NewList(7);
        WhenModalDialogShownAs<TEditVariableListForm>([](TEditVariableListForm& aForm) {
            QCOMPARE(aForm.cbValue->count(), 3);
            QCOMPARE(aForm.cbValue->itemText(0), u"Нет"_s);
            QCOMPARE(aForm.cbValue->itemText(2), u"Odd"_s);
            QCOMPARE(aForm.cbValue->currentIndex(), -1);
            aForm.btOK->click();
        });
        QVERIFY(!EditListVariable(*variable));
        QCOMPARE(variable->FValue, 7);

        // Value 2 selects "Even"; index 2 is "Odd", whose key is 3, so OK stores 3.
        variable->FValue = 2;
        WhenModalDialogShownAs<TEditVariableListForm>([](TEditVariableListForm& aForm) {
            QCOMPARE(aForm.cbValue->currentText(), u"Even"_s);
            aForm.cbValue->setCurrentIndex(2);
            aForm.btOK->click();
        });
        QVERIFY(EditListVariable(*variable));
        QCOMPARE(variable->FValue, 3);
    }

    void AllowedValuesSelectTheCurrentOrTheFirst()
    {
        // Not among the allowed values: the first is selected, and OK stores it.
        const auto integer = NewInteger(50, {300, 100, 200});
        // The allowed values keep their given order (300, 100, 200). The current 50 is not among
        // them, so index 0 is preselected and OK stores 300.
        WhenModalDialogShownAs<TEditVariableListForm>([](TEditVariableListForm& aForm) {
            QCOMPARE(aForm.cbValue->itemText(0), u"300"_s);
            QCOMPARE(aForm.cbValue->itemText(2), u"200"_s);
            QCOMPARE(aForm.cbValue->currentIndex(), 0);
            aForm.btOK->click();
        });
        QVERIFY(EditIntegerListVariable(*integer));
        QCOMPARE(integer->FRawValue, int64_t(300));

        const auto single = NewSingle(1.25f, 0.0f, 2);
        // Items are formatted with FDecimal's 2 digits, so they read "0.50" and "1000.00"; the
        // current 1.25 sits at index 1.
        single->FAllowedValues = {0.5f, 1.25f, 1000.0f};
        WhenModalDialogShownAs<TEditVariableListForm>([](TEditVariableListForm& aForm) {
            QCOMPARE(aForm.cbValue->itemText(0), u"0.50"_s);
            QCOMPARE(aForm.cbValue->itemText(2), u"1000.00"_s);
            QCOMPARE(aForm.cbValue->currentIndex(), 1);
            aForm.cbValue->setCurrentIndex(0);
            aForm.btOK->click();
        });
        QVERIFY(EditSingleListVariable(*single));
        QCOMPARE(single->FValue, 0.5f);
    }

    void CancelOrCloseLeavesEveryKindUntouched_data()
    {
        // Each kind of variable is paired with its entry routine; each kind then yields a Cancel
        // row and a close row.
        const std::vector<std::pair<const char*, TEditorCase>> kinds{
            {"integer", {[] { return NewInteger(5, {}); },
                         [](TVariable& aVariable) { return EditIntegerVariable(static_cast<TVariableInteger&>(aVariable)); }}},
            {"integer list", {[] { return NewInteger(100, {100, 200}); },
                              [](TVariable& aVariable) {
                                  return EditIntegerListVariable(static_cast<TVariableInteger&>(aVariable));
                              }}},
            {"float", {[] { return NewSingle(1.5f, 0.0f, 1); },
                       [](TVariable& aVariable) { return EditSingleVariable(static_cast<TVariableSingle&>(aVariable)); }}},
            {"float list", {[] {
                                auto variable = NewSingle(1.5f, 0.0f, 1);
                                variable->FAllowedValues = {1.5f, 2.5f};
                                return variable;
                            },
                            [](TVariable& aVariable) {
                                return EditSingleListVariable(static_cast<TVariableSingle&>(aVariable));
                            }}},
            {"float array", {[] { return NewSingleArray(); },
                             [](TVariable& aVariable) {
                                 return EditSingleArrayVariable(static_cast<TVariableSingleArray&>(aVariable));
                             }}},
            {"string", {[] { return NewString("abcdefgh", 0); },
                        [](TVariable& aVariable) { return EditStringVariable(static_cast<TVariableString&>(aVariable)); }}},
            {"ip", {[] { return NewIP(0xC0A80001u); },
                    [](TVariable& aVariable) { return EditIPVariable(static_cast<TVariableIP&>(aVariable)); }}},
            {"list", {[] { return NewList(2); },
                      [](TVariable& aVariable) { return EditListVariable(static_cast<TVariableList&>(aVariable)); }}},
        };
        QTest::addColumn<TEditorCase>("editor");
        QTest::addColumn<bool>("close");
        for (const auto& [name, editor] : kinds) {
            QTest::newRow((std::string(name) + ", Cancel").c_str()) << editor << false;
            QTest::newRow((std::string(name) + ", close").c_str()) << editor << true;
        }
    }
    void CancelOrCloseLeavesEveryKindUntouched()
    {
        QFETCH(TEditorCase, editor);
        QFETCH(bool, close);
        const auto variable = editor.FNewVariable();
        // GetValueForList gives every kind a comparable string, including NaN array elements,
        // which would defeat a direct float comparison.
        const std::string before = variable->GetValueForList();
        // The generic handler is used because the dialog type varies by kind; the input is found
        // by object name.
        WhenModalDialogShown([&](QWidget& aDialog) {
            // The user changes the input first.
            if (auto* spinBox = aDialog.findChild<QAbstractSpinBox*>(u"sbValue"_s))
                TypeOver(*spinBox, u"9"_s);
            else if (auto* field = aDialog.findChild<QLineEdit*>(u"edValue"_s))
                TypeOver(*field, u"10.0.0.9"_s);
            else if (auto* combo = aDialog.findChild<QComboBox*>(u"cbValue"_s))
                combo->setCurrentIndex((combo->currentIndex() + 1) % combo->count());
            else
                QFAIL("no input control");
            // A window close and the Cancel button must both return false and leave the value as
            // it was before the edit.
            if (close)
                aDialog.close();
            else
                aDialog.findChild<QPushButton*>(u"btCancel"_s)->click();
        });
        QVERIFY(!editor.FEdit(*variable));
        QCOMPARE(variable->GetValueForList(), before);
    }
};

RD6_CONFIGURATOR_TEST_MAIN(VariableEditorsTest)
#include "VariableEditorsTest.moc"
