// SPDX-License-Identifier: MIT
#include "ModalDriver.h"
#include "VeskTest.h"

#include "ui/panels/ColorChoiceDialog.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QScrollArea>

// The "Select Color" dialog: Qt's chooser shown inside a scrolling area,
// answered by the dialog's own OK and Cancel, or by keys typed in the chooser.
class TestColorChoiceDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("chosen");
        QTest::newRow("OK") << QStringLiteral("OK") << true;
        QTest::newRow("Cancel") << QStringLiteral("Cancel") << false;
        QTest::newRow("Return in the chooser") << QStringLiteral("Return") << true;
        QTest::newRow("Escape in the chooser") << QStringLiteral("Escape") << false;
    }

    // The chooser shows inside the dialog with the colour given, its own
    // buttons hidden; the answer gives the colour picked, with its alpha,
    // or none.
    void answers()
    {
        QFETCH(QString, answer);
        QFETCH(bool, chosen);
        const QColor initial(10, 20, 30, 40);
        const QColor picked(200, 100, 50, 128);
        bool looked = false;
        bool stayedOpen = false;
        ModalDriver driver([&](QWidget *modal) {
            auto *dialog = qobject_cast<ColorChoiceDialog *>(modal);
            if (!dialog)
                return;
            if (looked) {
                // The answer given did not close it.
                stayedOpen = true;
                dialog->reject();
                return;
            }
            looked = true;
            QColorDialog *chooser = dialog->chooser();
            const auto shown = [&] {
                QVERIFY(chooser->isVisible());
                QVERIFY(!chooser->isWindow());
                QVERIFY(dialog->findChild<QScrollArea *>()->isAncestorOf(chooser));
                QCOMPARE(chooser->currentColor(), initial);
                for (QPushButton *own : chooser->findChildren<QPushButton *>()) {
                    const QString text = QString(own->text()).remove(QLatin1Char('&'));
                    QVERIFY2(!own->isVisible() || (text != QLatin1String("OK") && text != QLatin1String("Cancel")),
                        "the chooser shows buttons of its own");
                }
            };
            shown();
            if (QTest::currentTestFailed()) {
                dialog->reject();
                return;
            }
            chooser->setCurrentColor(picked);
            if (answer == QLatin1String("Return") || answer == QLatin1String("Escape")) {
                QTest::keyClick(chooser, answer == QLatin1String("Return") ? Qt::Key_Return : Qt::Key_Escape);
                return;
            }
            auto *buttons = dialog->findChild<QDialogButtonBox *>(QString(), Qt::FindDirectChildrenOnly);
            QVERIFY(buttons);
            buttons->button(answer == QLatin1String("OK") ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        const QColor result = ColorChoiceDialog::getColor(initial, nullptr);
        QVERIFY(looked);
        QVERIFY2(!stayedOpen, "the answer did not close the dialog");
        QCOMPARE(result, chosen ? picked : QColor());
    }
};

VESK_TEST_MAIN(TestColorChoiceDialog)
#include "tst_ColorChoiceDialog.moc"
