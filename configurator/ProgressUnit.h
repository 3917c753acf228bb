#pragma once
// The busy window: shown while the caller works, it keeps the rest of the application from
// taking input and cannot be closed by the user. Its owner deletes it when the work is done,
// also when the work raises, so it never outlives what it stands for.
//
// Two kinds: the progress form, with a bar from 0 to a maximum, and the indicator form, with
// a running busy indicator. Either may have a Cancel button; pressing it only records the
// wish in FCancelled, which the working code tests.
#include <QDialog>

#include <array>
#include <atomic>

class QLabel;
class QProgressBar;
class QPushButton;

class TProgressForm : public QDialog {
    Q_OBJECT
public:
    // The progress form: pbProgressBar from 0 to aMaxProgress, no indicator.
    TProgressForm(QWidget* aOwner, const QString& aCaption, const QString& aLabel, float aMaxProgress,
                  bool aCancellable);
    // The indicator form: the running indicator, no progress bar.
    TProgressForm(QWidget* aOwner, const QString& aCaption, const QString& aLabel, bool aCancellable);
    // A whole number where aCancellable belongs would quietly make an indicator form.
    template <typename T>
    TProgressForm(QWidget*, const QString&, const QString&, T) = delete;

    // New text and bar position (clamped to 0 .. maximum), then pending GUI events run.
    void UpdateProgress(const QString& aLabel, float aCurrentProgress);
    // New text, then pending GUI events run.
    void UpdateIndicator(const QString& aLabel);

    // Set by Cancel; may be read from any thread.
    std::atomic<bool> FCancelled{false};

    QLabel* lbLabel;
    QProgressBar* aiAniIndicator;
    QProgressBar* pbProgressBar;
    QPushButton* btCancel;

    void setVisible(bool aVisible) override;

public slots:
    void btCancelClick();
    // Escape does nothing: only the owner ends the window.
    void reject() override;

protected:
    // The user never closes the window; the owner deletes it.
    void closeEvent(QCloseEvent* aEvent) override;

private:
    TProgressForm(QWidget* aOwner, const QString& aCaption, const QString& aLabel, bool aCancellable,
                  bool aWithProgressBar, float aMaxProgress);
    // The window's rows from the top, 40 pixels each.
    std::array<QWidget*, 4> Rows() const;
    // The window is exactly as high as its visible rows.
    void FormShow();

    float FMaxProgress = 0;
};
