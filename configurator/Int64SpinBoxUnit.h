#pragma once
// A spin box for a 64-bit whole number: QSpinBox holds 32 bits and a double spin box loses
// whole numbers past 2^53. Numbers are read and shown without the locale. In hexadecimal mode
// only "0123456789ABCDEFabcdef-" can be typed, and when editing ends the text is read in the
// integer syntax of the INI files (decimal, or hexadecimal after "$", "x", "0x") and shown
// again as "0x" and upper-case digits; a text that does not read keeps the previous value.
#include <QAbstractSpinBox>

#include <cstdint>

class TInt64SpinBox : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit TInt64SpinBox(QWidget* aParent = nullptr);

    void SetRange(std::int64_t aMinimum, std::int64_t aMaximum);
    void SetHexadecimal(bool aHexadecimal);
    // Clamped to the range and shown in decimal, also in hexadecimal mode: the box turns
    // to hexadecimal once editing ends.
    void SetValue(std::int64_t aValue);
    // The value as last taken in; call ApplyText first to take in what is being typed.
    std::int64_t Value() const { return FValue; }
    std::int64_t Minimum() const { return FMinimum; }
    std::int64_t Maximum() const { return FMaximum; }

    // Takes in the text (Enter and leaving the field do this too) and rewrites it.
    void ApplyText();

    void stepBy(int aSteps) override;
    QValidator::State validate(QString& aInput, int& aPosition) const override;

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* aEvent) override;

private:
    QString TextOf(std::int64_t aValue) const;

    std::int64_t FValue = 0;
    std::int64_t FMinimum = INT32_MIN;
    std::int64_t FMaximum = INT32_MAX;
    bool FHexadecimal = false;
};
