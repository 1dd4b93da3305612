// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

class QBoxLayout;
class QLineEdit;
class QPushButton;
class ScrollingRoom;

// The first-run welcome: a small frameless dialog that asks for the user's
// name. "Get Started" (or Return in the field) accepts it only while the name
// holds more than white space; "Quit App" quits the application, Escape
// rejects. The caller stores the answer.
class OnboardingDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int Width = 400;
    static constexpr int Height = 280;

    explicit OnboardingDialog(QWidget *parent = nullptr);

    // The typed name without white space at either end.
    QString name() const;

    QLineEdit *nameField() const { return m_nameEdit; }
    QPushButton *startButton() const { return m_startButton; }

protected:
    // Fits the dialog within the screen's free area.
    void showEvent(QShowEvent *event) override;
    // Shorter than it asks for, the card closes up its margins and gaps, and
    // keeps the name field in sight.
    void resizeEvent(QResizeEvent *event) override;

private Q_SLOTS:
    void validateInput();
    void saveAndClose();

private:
    QBoxLayout *m_cardLayout = nullptr;
    QBoxLayout *m_fieldLayout = nullptr;
    ScrollingRoom *m_fieldRoom = nullptr;
    QLineEdit *m_nameEdit = nullptr;
    QPushButton *m_startButton = nullptr;
};
