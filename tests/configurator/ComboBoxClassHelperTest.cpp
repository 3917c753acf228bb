// Selecting combo box items by text, tag and object: first match wins, no match leaves
// nothing selected, and items given no tag or object count as tag 0 and no object.
#include "ComboBoxClassHelperUnit.h"
#include "ConfiguratorTestMain.h"

#include <QComboBox>

using namespace Qt::Literals::StringLiterals;

namespace {

// The three objects serve only as addresses to store and compare. C is put in no item, so a search
// for it has to miss.
int GObjectA = 0;
int GObjectB = 0;
int GObjectC = 0;

// Items 1 and 3 share a text case-blind, 2 and 3 exactly; 1 and 3 share tag 5 and object
// A; item 0 has neither tag nor object.
void FillCombo(QComboBox& aCombo)
{
    // Item 0 carries no user data at all. The "tag 0" and "no object" rows expect the helpers to
    // find it first.
    aCombo.addItem(u"Не задан"_s);
    aCombo.addItem(u"USB"_s, QVariant::fromValue<void*>(&GObjectA));
    aCombo.addItem(u"Ethernet"_s, QVariant::fromValue<void*>(&GObjectB));
    aCombo.addItem(u"Ethernet"_s, QVariant::fromValue<void*>(&GObjectA));
    // Tags are kept under CItemTagRole as qintptr, apart from the object pointer that addItem puts
    // in the user role. Items 1 and 3 both get 5, so a tag search for 5 should stop at 1.
    aCombo.setItemData(1, qintptr(5), CItemTagRole);
    aCombo.setItemData(2, qintptr(-3), CItemTagRole);
    aCombo.setItemData(3, qintptr(5), CItemTagRole);
    aCombo.addItem(u"usb"_s);
    // 1 << 40 does not fit in 32 bits. Cut to 32 bits it would be 0, and a search would then land
    // on item 0 instead of 4.
    aCombo.setItemData(4, qintptr(1) << 40, CItemTagRole);
}

// Chooses which of the three select helpers a data row drives.
enum class TSelectBy { Text, Tag, Object };

}  // namespace

// Lets the enum be carried in QTest columns and read back by QFETCH.
Q_DECLARE_METATYPE(TSelectBy)

class ComboBoxClassHelperTest : public QObject {
    Q_OBJECT
private slots:
    void SelectsTheFirstMatchOrNothing_data()
    {
        QTest::addColumn<TSelectBy>("by");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qintptr>("tag");
        QTest::addColumn<void*>("object");
        QTest::addColumn<int>("index");
        // These fill the columns that a row's chosen helper does not read.
        const qintptr noTag = 0;
        void* const noObject = nullptr;
        QTest::newRow("text") << TSelectBy::Text << u"USB"_s << noTag << noObject << 1;
        // Lowercase "usb" expects item 4, not item 1, so the text match is case-sensitive.
        QTest::newRow("text, case counts") << TSelectBy::Text << u"usb"_s << noTag << noObject << 4;
        QTest::newRow("text, first of two") << TSelectBy::Text << u"Ethernet"_s << noTag << noObject << 2;
        QTest::newRow("text, Cyrillic") << TSelectBy::Text << u"Не задан"_s << noTag << noObject << 0;
        // The trailing space must not be trimmed away: this row expects a miss.
        QTest::newRow("text, trailing space") << TSelectBy::Text << u"USB "_s << noTag << noObject << -1;
        // Every item has non-empty text, so an empty search finds nothing.
        QTest::newRow("text, empty") << TSelectBy::Text << QString() << noTag << noObject << -1;
        QTest::newRow("tag, first of two") << TSelectBy::Tag << QString() << qintptr(5) << noObject << 1;
        QTest::newRow("tag, negative") << TSelectBy::Tag << QString() << qintptr(-3) << noObject << 2;
        QTest::newRow("tag, wide") << TSelectBy::Tag << QString() << (qintptr(1) << 40) << noObject << 4;
        QTest::newRow("tag 0: an item without tag") << TSelectBy::Tag << QString() << qintptr(0) << noObject << 0;
        QTest::newRow("tag nobody has") << TSelectBy::Tag << QString() << qintptr(7) << noObject << -1;
        QTest::newRow("object, first of two") << TSelectBy::Object << QString() << noTag << static_cast<void*>(&GObjectA) << 1;
        QTest::newRow("object") << TSelectBy::Object << QString() << noTag << static_cast<void*>(&GObjectB) << 2;
        // Item 4 has no object either, but item 0 comes first.
        QTest::newRow("no object: an item without") << TSelectBy::Object << QString() << noTag << noObject << 0;
        QTest::newRow("object nobody has") << TSelectBy::Object << QString() << noTag << static_cast<void*>(&GObjectC) << -1;
    }
    void SelectsTheFirstMatchOrNothing()
    {
        QFETCH(TSelectBy, by);
        QFETCH(QString, text);
        QFETCH(qintptr, tag);
        QFETCH(void*, object);
        QFETCH(int, index);
        QComboBox combo;
        FillCombo(combo);
        // A miss must also clear a selection made before.
        combo.setCurrentIndex(combo.count() - 1);
        // Only one helper runs per row. The starting selection on item 4 is what a miss must
        // clear, and it is also a wrong answer for every hit.
        switch (by) {
        case TSelectBy::Text:
            SelectItemByText(combo, text);
            break;
        case TSelectBy::Tag:
            SelectItemByTag(combo, tag);
            break;
        case TSelectBy::Object:
            SelectItemByStringsObject(combo, object);
            break;
        }
        QCOMPARE(combo.currentIndex(), index);
    }

    void GetSelectedDataGivesTheSelectedItemsObject_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<void*>("object");
        // With nothing selected, GetSelectedData must give null and not read any item.
        QTest::newRow("nothing selected") << -1 << static_cast<void*>(nullptr);
        QTest::newRow("item without object") << 0 << static_cast<void*>(nullptr);
        // Index 3 is chosen over 1 so the object is taken from the selected item, not from the
        // first item holding A.
        QTest::newRow("object A") << 3 << static_cast<void*>(&GObjectA);
        QTest::newRow("object B") << 2 << static_cast<void*>(&GObjectB);
    }
    void GetSelectedDataGivesTheSelectedItemsObject()
    {
        QFETCH(int, index);
        QFETCH(void*, object);
        QComboBox combo;
        FillCombo(combo);
        combo.setCurrentIndex(index);
        QCOMPARE(GetSelectedData(combo), object);
    }

    void AnEmptyComboHasNothingToSelect()
    {
        QComboBox combo;
        // With zero items, each helper must leave the index at -1 and raise nothing.
        SelectItemByText(combo, u"USB"_s);
        SelectItemByTag(combo, 0);
        SelectItemByStringsObject(combo, nullptr);
        QCOMPARE(combo.currentIndex(), -1);
        QCOMPARE(GetSelectedData(combo), nullptr);
    }
};

RD6_CONFIGURATOR_TEST_MAIN(ComboBoxClassHelperTest)
#include "ComboBoxClassHelperTest.moc"
