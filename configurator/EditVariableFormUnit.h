#pragma once
// What the value editors share: a small modal window with its input control on top and a row
// of OK and Cancel under it, and the run of one edit (fill, show, store on OK only).
#include "DialogOwnerUnit.h"

#include <QDialog>

#include <memory>

class QFrame;
class QPushButton;
class QVBoxLayout;

class TEditVariableForm : public QDialog {
    Q_OBJECT
public:
    // aObjectName names the window; aCaption is its caption until an editor replaces it.
    TEditVariableForm(const QString& aObjectName, const QString& aCaption);

    QFrame* pnControl;
    QPushButton* btOK;
    QPushButton* btCancel;

protected:
    // Puts an input control above the buttons, after those added before.
    void AddInputControl(QWidget& aControl);

private:
    QVBoxLayout* FLayout;
};

// One edit of aVariable in a fresh TForm: GetValues, the modal run, SetValues on OK only.
// True exactly when the user confirmed and SetValues stored a value (it answers whether it
// did); what SetValues raises propagates, the window freed all the same.
template <typename TForm, typename TVariable>
bool EditVariableInForm(TVariable& aVariable)
{
    const auto form = std::make_unique<TForm>();
    PlaceAboveTopmostWindow(*form);
    form->GetValues(aVariable);
    if (form->exec() != QDialog::Accepted)
        return false;
    return form->SetValues(aVariable);
}
