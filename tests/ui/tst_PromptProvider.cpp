// SPDX-License-Identifier: MIT
#include "ModalDriver.h"
#include "ScriptedPrompts.h"
#include "VeskTest.h"

#include "ui/PromptProvider.h"
#include "ui/panels/ThemedFileDialog.h"

#include <QFileDialog>
#include <QPushButton>

// Covers the provider's default prompts and the rule that an installed replacement lasts only as
// long as that object exists.
class TestPromptProvider : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Without a replacement the prompts are the themed dialogs and real
    // message boxes, parented to the given window.
    void dialogsByDefault()
    {
        QWidget window;
        // With no replacement installed, this is the default provider that shows real dialogs.
        PromptProvider *prompts = PromptProvider::instance();
        QStringList seen;
        // For each modal it is given, the callback records a description and dismisses it: file
        // dialogs are rejected, and message boxes get Discard when they have it, otherwise Ok.
        ModalDriver driver([&](QWidget *modal) {
            if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
                // The stylesheet comparison turns into 1 in the text when the dialog carries the
                // themed stylesheet, which is what every expected entry demands.
                seen.append(QStringLiteral("file dialog '%1' %2")
                                .arg(dialog->windowTitle())
                                .arg(dialog->styleSheet() == ThemedFileDialog::styleSheet()));
                QCOMPARE(dialog->parentWidget(), &window);
                // Rejecting is why every file prompt below returns an empty string or an empty
                // list.
                dialog->reject();
            } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                seen.append(QStringLiteral("box '%1' '%2'").arg(box->windowTitle(), box->text()));
                QCOMPARE(box->parentWidget(), &window);
                // The question box offers Discard and the warning does not, so the question is
                // answered Discard and the warning Ok.
                QAbstractButton *button = box->button(QMessageBox::Discard);
                (button ? button : box->button(QMessageBox::Ok))->click();
            }
        });

        QCOMPARE(prompts->openFileName(&window, QStringLiteral("One"), QString(), QString()), QString());
        QCOMPARE(prompts->openFileNames(&window, QStringLiteral("Many"), QString(), QString()), QStringList());
        QCOMPARE(prompts->saveFileName(&window, QStringLiteral("Save"), QString(), QString(), QStringLiteral("Vesk")),
            QString());
        QCOMPARE(prompts->existingDirectory(&window, QStringLiteral("Folder"), QString()), QString());
        // The result is Discard, the button clicked, not the default Save, which shows the
        // returned value comes from the box.
        QCOMPARE(prompts->question(&window, QStringLiteral("Q"), QStringLiteral("Sure?"),
                     QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save),
            QMessageBox::Discard);
        prompts->warning(&window, QStringLiteral("W"), QStringLiteral("Careful"));
        // Entries follow the order of the calls, so each prompt must have opened one modal with
        // its own title, parented to the window.
        QCOMPARE(seen,
            (QStringList { "file dialog 'One' 1", "file dialog 'Many' 1", "file dialog 'Save' 1",
                "file dialog 'Folder' 1", "box 'Q' 'Sure?'", "box 'W' 'Careful'" }));
    }

    // A replacement answers in place of the dialogs while it is installed;
    // one that goes puts the dialogs back.
    void replacement()
    {
        // Kept to show that the default provider comes back once a replacement goes away.
        PromptProvider *dialogs = PromptProvider::instance();
        {
            // Constructing ScriptedPrompts installs it; the comparisons before and after this
            // block show it stops being the instance once destroyed.
            ScriptedPrompts scripted;
            QCOMPARE(PromptProvider::instance(), &scripted);
            // The queued path becomes the answer to the next file prompt, with no dialog shown.
            scripted.paths.append(QStringLiteral("/tmp/chosen.Vesk"));
            QCOMPARE(PromptProvider::instance()->openFileName(nullptr, QStringLiteral("Open"), QString(), QString()),
                QStringLiteral("/tmp/chosen.Vesk"));
        }
        QCOMPARE(PromptProvider::instance(), dialogs);

        // A plain provider installed by hand is removed by its own deletion, so instance() never
        // returns a deleted object here.
        auto *leftInstalled = new PromptProvider;
        PromptProvider::install(leftInstalled);
        QCOMPARE(PromptProvider::instance(), leftInstalled);
        delete leftInstalled;
        QCOMPARE(PromptProvider::instance(), dialogs);
    }
};

VESK_TEST_MAIN(TestPromptProvider)
#include "tst_PromptProvider.moc"
