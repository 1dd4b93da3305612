// SPDX-License-Identifier: MIT
#include "ModalDriver.h"
#include "StalledShare.h"
#include "TestFiles.h"
#include "VeskTest.h"

#include "project/FileWork.h"
#include "ui/panels/ThemedFileDialog.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>

// Threads started later share the namespace the shares are mounted in.
[[maybe_unused]] static const bool privateMounts = Fixture::StalledShare::enterPrivateMounts();

namespace {

// What the dialog looked like when it came up.
struct Seen
{
    // Filled from the open dialog by look(). The defaults hold only until then, so a callback that
    // never ran leaves these values, and the comparisons after the call would then fail.
    QString caption;
    QString directory;
    QStringList filters;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    bool dirsOnly = false;
    bool native = true;
    QString defaultSuffix;
    QString styleSheet;
};

// Takes a snapshot while the dialog is still up inside the driver's callback. By the time the
// static ThemedFileDialog call returns, the dialog may already be gone, so the test compares this
// copy instead.
Seen look(QFileDialog *dialog)
{
    Seen seen;
    seen.caption = dialog->windowTitle();
    seen.directory = dialog->directory().absolutePath();
    seen.filters = dialog->nameFilters();
    seen.acceptMode = dialog->acceptMode();
    seen.fileMode = dialog->fileMode();
    seen.dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
    // True only when the dialog was not told to avoid the platform dialog. The functions test
    // expects false, which means Qt's own widgets are used and the line edit below exists.
    seen.native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
    seen.defaultSuffix = dialog->defaultSuffix();
    seen.styleSheet = dialog->styleSheet();
    return seen;
}

// Types the names into the dialog's file name field, as a user would.
void typeNames(QFileDialog *dialog, const QString &text)
{
    // "fileNameEdit" is the object name of the name field in Qt's widget-based file dialog. If it
    // is not found, QVERIFY records the failure and returns from this helper before setText is
    // reached.
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(text);
}

// The file dialogs that exist.
int fileDialogsAlive()
{
    // Counts the top-level widgets that are QFileDialogs. QApplication::topLevelWidgets lists
    // hidden ones as well, so a dialog that was only hidden and not deleted still counts.
    int count = 0;
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        count += qobject_cast<QFileDialog *>(window) ? 1 : 0;
    return count;
}

} // namespace

class TestThemedFileDialog : public QObject
{
    Q_OBJECT

private:
    // Replaced in init() before every test function and every data row, so each row starts with
    // fresh files. Resetting the old QTemporaryDir removes its directory.
    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &name) const { return m_dir->filePath(name); }

private Q_SLOTS:
    void init()
    {
        // Each file holds the single byte "x". board.Vesk is the name the Save As rows collide
        // with, and "folder" is the directory the folder rows choose.
        m_dir = std::make_unique<QTemporaryDir>();
        for (const char *name : { "a.png", "b.png", "board.Vesk" })
            QVERIFY(Fixture::writeFile(path(QString::fromLatin1(name)), QByteArray("x")));
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("folder")));
    }

    // Each function's set-up, and what it gives back when the user accepts
    // and when the user cancels.
    void functions_data()
    {
        // The "expected" column holds names relative to the temporary directory. An empty name
        // stands for the empty string that a cancelled single-result call returns.
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("typed"); // empty: cancel
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("acceptMode");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<bool>("dirsOnly");
        // The mode enums are stored as plain ints so the data table and the QCOMPARE calls compare
        // ints.
        const int open = QFileDialog::AcceptOpen;
        const int save = QFileDialog::AcceptSave;
        QTest::newRow("open one file") << "open"
                                       << "a.png" << QStringList { "a.png" } << open << int(QFileDialog::ExistingFile)
                                       << false;
        // A cancelled single-file call returns one empty string, wrapped here in a one-element
        // list. The cancelled openMany row instead expects an empty list.
        QTest::newRow("open one file, cancelled")
            << "open"
            << "" << QStringList { "" } << open << int(QFileDialog::ExistingFile) << false;
        // Several names go into the field the way QFileDialog takes them: each name in double
        // quotes, separated by a space.
        QTest::newRow("open several files") << "openMany"
                                            << "\"a.png\" \"b.png\"" << QStringList { "a.png", "b.png" } << open
                                            << int(QFileDialog::ExistingFiles) << false;
        QTest::newRow("open several files, cancelled")
            << "openMany"
            << "" << QStringList {} << open << int(QFileDialog::ExistingFiles) << false;
        QTest::newRow("save a new file") << "save"
                                         << "new.Vesk" << QStringList { "new.Vesk" } << save
                                         << int(QFileDialog::AnyFile) << false;
        QTest::newRow("save, cancelled") << "save"
                                         << "" << QStringList { "" } << save << int(QFileDialog::AnyFile) << false;
        QTest::newRow("choose a folder") << "folder"
                                         << "folder" << QStringList { "folder" } << open << int(QFileDialog::Directory)
                                         << true;
        QTest::newRow("choose a folder, cancelled")
            << "folder"
            << "" << QStringList { "" } << open << int(QFileDialog::Directory) << true;
    }

    void functions()
    {
        QFETCH(QString, function);
        QFETCH(QString, typed);
        QFETCH(QStringList, expected);
        QFETCH(int, acceptMode);
        QFETCH(int, fileMode);
        QFETCH(bool, dirsOnly);

        Seen seen;
        // The callback receives the modal widget. It either rejects the dialog, which leaves the
        // name field as it was, or types the row's names and accepts.
        ModalDriver driver([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            seen = look(dialog);
            if (typed.isEmpty()) {
                dialog->reject();
                return;
            }
            typeNames(dialog, typed);
            static_cast<QDialog *>(dialog)->accept();
        });
        // The function name goes into the caption, so each row checks that its own caption reached
        // the dialog.
        const QString caption = QStringLiteral("Pick ") + function;
        const QString filter = QStringLiteral("Images (*.png *.jpg);;Boards (*.Vesk)");
        QStringList result;
        // The function column picks the static call. Anything other than open, openMany or save
        // falls through to getExistingDirectory, which takes no filter.
        if (function == "open")
            result = QStringList { ThemedFileDialog::getOpenFileName(nullptr, caption, m_dir->path(), filter) };
        else if (function == "openMany")
            result = ThemedFileDialog::getOpenFileNames(nullptr, caption, m_dir->path(), filter);
        else if (function == "save")
            result = QStringList { ThemedFileDialog::getSaveFileName(nullptr, caption, m_dir->path(), filter) };
        else
            result = QStringList { ThemedFileDialog::getExistingDirectory(nullptr, caption, m_dir->path()) };

        // Turns the expected names into absolute paths, for example "a.png" becomes m_dir/a.png.
        // An empty name stays a null QString, as a cancelled call returns.
        QStringList expectedPaths;
        for (const QString &name : std::as_const(expected))
            expectedPaths.append(name.isEmpty() ? QString() : path(name));
        QCOMPARE(result, expectedPaths);
        QCOMPARE(seen.caption, caption);
        // Compared as an absolute path. QTemporaryDir::path() is absolute, so the dialog must have
        // opened exactly in the folder passed to it.
        QCOMPARE(seen.directory, m_dir->path());
        QCOMPARE(int(seen.acceptMode), acceptMode);
        QCOMPARE(int(seen.fileMode), fileMode);
        QCOMPARE(seen.dirsOnly, dirsOnly);
        // The folder dialog shows Qt's default "All Files (*)" filter. The others show the given
        // filter split at ";;", here "Images (*.png *.jpg)" and "Boards (*.Vesk)".
        if (function == "folder")
            QCOMPARE(seen.filters, QStringList { QStringLiteral("All Files (*)") });
        else
            QCOMPARE(seen.filters, filter.split(QStringLiteral(";;")));
        // Qt's own dialog in the dark look, whatever the platform offers.
        QVERIFY(!seen.native);
        QCOMPARE(seen.styleSheet, ThemedFileDialog::styleSheet());
        // No default suffix is passed in these calls, so the dialog must not have one set.
        QVERIFY(seen.defaultSuffix.isEmpty());
    }

    // A typed name without a suffix gets the default one, and a file that is
    // there already is only replaced after the user said so.
    void saveWithDefaultSuffix_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("replace"); // the answer to the question; NoButton: no question expected
        QTest::addColumn<QString>("expected");
        // "fresh" gets ".Vesk" and is new, so no question comes up. "notes.txt" already has a
        // suffix, so QFileDialog leaves it unchanged.
        QTest::newRow("new name") << "fresh" << int(QMessageBox::NoButton) << "fresh.Vesk";
        QTest::newRow("existing name, replace") << "board" << int(QMessageBox::Yes) << "board.Vesk";
        // Answering No sends the user back to the dialog. The callback then rejects it, so the
        // call returns an empty string.
        QTest::newRow("existing name, keep") << "board" << int(QMessageBox::No) << "";
        QTest::newRow("another suffix is kept") << "notes.txt" << int(QMessageBox::NoButton) << "notes.txt";
    }

    void saveWithDefaultSuffix()
    {
        QFETCH(QString, typed);
        QFETCH(int, replace);
        QFETCH(QString, expected);

        QString question;
        // Tells the dialog's first appearance apart from its return after the user kept the
        // existing file.
        bool typedOnce = false;
        ModalDriver driver([&](QWidget *modal) {
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                question = box->text();
                // Turns the row's int back into a StandardButton and clicks that button. Rows
                // expecting NoButton never get a box, so this line is not reached for them.
                box->button(QMessageBox::StandardButton(replace))->click();
                return;
            }
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            // Every appearance of the dialog, including the return after No, must carry the
            // default suffix passed to getSaveFileName.
            QCOMPARE(dialog->defaultSuffix(), QStringLiteral("Vesk"));
            if (typedOnce) {
                // Back in the dialog after keeping the file: the user gives up.
                dialog->reject();
                return;
            }
            typedOnce = true;
            typeNames(dialog, typed);
            static_cast<QDialog *>(dialog)->accept();
        });
        const QString result = ThemedFileDialog::getSaveFileName(nullptr, QStringLiteral("Save Workspace As"),
            m_dir->path(), QStringLiteral("Vesk Board (*.Vesk)"), QStringLiteral("Vesk"));

        QCOMPARE(result, expected.isEmpty() ? QString() : path(expected));
        // The question names "board.Vesk" although only "board" was typed. This shows the suffix
        // was added before the existing file was found.
        QCOMPARE(question.contains(QStringLiteral("board.Vesk")), replace != QMessageBox::NoButton);
        // In every row the existing file still holds "x". Saying Yes only lets the path be
        // returned; the dialog itself writes nothing.
        QCOMPARE(Fixture::readFile(path(QStringLiteral("board.Vesk"))), QByteArray("x"));
    }

    // A folder on a share that stopped answering holds neither the dialog
    // nor the window: typing a name in it, starting a Save As in it, and
    // accepting a name in it. What cannot be known is said, within the bound.
    void shareThatDoesNotAnswer_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("typing a name in the Open dialog") << "open";
        QTest::newRow("Save As starting in the folder") << "start";
        QTest::newRow("Save As of a name in the folder") << "save";
        QTest::newRow("entering the folder in the Save As dialog") << "enter";
        QTest::newRow("a dialog after one that chose a file there") << "again";
        QTest::newRow("Enter pressed again while the name is looked at") << "twice";
    }

    void shareThatDoesNotAnswer()
    {
        QFETCH(QString, what);
        // board.Vesk is placed in the backing folder before mounting, so the "again" row can
        // choose it on the share while the share still answers.
        const QString backing = path(QStringLiteral("backing"));
        const QString mount = path(QStringLiteral("share"));
        QVERIFY(QDir().mkpath(backing) && QDir().mkpath(mount));
        QVERIFY(Fixture::writeFile(backing + QStringLiteral("/board.Vesk"), QByteArray("x")));
        Fixture::StalledShare share(backing, mount);
        // The share is mounted through a file system of the test's own. Without root and
        // /dev/fuse, the row is skipped instead of failed.
        if (!share.isMounted())
            QSKIP("A file system of the test's own cannot be mounted here (root and /dev/fuse needed)");
        // Sets FileWork's bound to a stall of 1000 ms for this test. The scope guard puts the
        // default Bound back on every exit, including an early return from a failed QVERIFY.
        FileWork::Bound bound;
        bound.stallMs = 1000;
        FileWork::setBound(bound);
        const auto restore = qScopeGuard([] { FileWork::setBound(FileWork::Bound()); });
        // Counts ticks while the share is held. The check ticks.count() > 0 afterwards shows the
        // event loop went on turning during the stall.
        Fixture::HeldTicks ticks(share);
        // First a plain Open on the still-answering share chooses board.Vesk there. The second
        // dialog, started with an empty directory, must then not start in that folder.
        if (what == QLatin1String("again")) {
            // A board chosen on the share while it answered.
            ModalDriver earlier([](QWidget *modal) {
                auto *dialog = qobject_cast<QFileDialog *>(modal);
                QVERIFY(dialog);
                typeNames(dialog, QStringLiteral("board.Vesk"));
                static_cast<QDialog *>(dialog)->accept();
            });
            QCOMPARE(ThemedFileDialog::getOpenFileName(nullptr, QStringLiteral("Open Workspace"), mount, QString()),
                mount + QStringLiteral("/board.Vesk"));
        }
        // For "start" and "again" the share is held before the dialog opens, so the folder the
        // dialog would start in is already stalled.
        if (what == QLatin1String("start") || what == QLatin1String("again"))
            share.hold(20000);

        Seen seen;
        QString typedAfter;
        bool typedWhileHeld = false;
        bool entered = false;
        // Collects the texts of the message boxes in the order they came up. Its size shows how
        // often the dialog answered for the typed name.
        QStringList told;
        int looks = 0;
        int pressedAgain = 0;
        ModalDriver driver([&](QWidget *modal) {
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                told.append(box->text());
                // Clicks the box's first button, whichever it is, just to close the box.
                if (QAbstractButton *button = box->buttons().value(0))
                    button->click();
                return;
            }
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (what == QLatin1String("enter") && !entered) {
                // Once the listing shows the folder, as a user double-clicks it.
                const auto *model = dialog->findChild<QFileSystemModel *>();
                const QModelIndex root = model->index(m_dir->path());
                bool listed = false;
                for (int row = 0; row < model->rowCount(root); ++row)
                    listed = listed || model->index(row, 0, root).data().toString() == QLatin1String("share");
                if (!listed)
                    return;
                share.hold(20000);
                dialog->setDirectory(mount);
                // Read right after setDirectory returned. True means moving into the held folder
                // did not wait for the share.
                typedWhileHeld = share.isHeld();
                // Set once the move into the share is done, so the next appearance takes the
                // record-and-reject branch below.
                entered = true;
                return;
            }
            // Until the first Enter has been answered, Enter again and
            // again: the dialog goes on looking at the name it was given.
            if (what == QLatin1String("twice") && looks > 0 && told.isEmpty()) {
                ++pressedAgain;
                static_cast<QDialog *>(dialog)->accept();
                return;
            }
            // The second and later appearances always record the dialog and reject it. For start,
            // enter and again the first appearance does so as well.
            if (++looks > 1 || what == QLatin1String("start") || what == QLatin1String("enter")
                || what == QLatin1String("again")) {
                seen = look(dialog);
                typedAfter = edit->text();
                dialog->reject();
                return;
            }
            share.hold(20000);
            // "save" types "new", which the default suffix turns into new.Vesk on the share. The
            // other rows type the existing board.Vesk.
            typeNames(dialog, what != QLatin1String("save") ? QStringLiteral("board.Vesk") : QStringLiteral("new"));
            typedWhileHeld = share.isHeld();
            static_cast<QDialog *>(dialog)->accept();
        });
        // "again" passes no directory, so the dialog chooses where to start by itself. "start" and
        // "save" pass a file path on the share, whose folder and name seed the dialog.
        QString result;
        if (what == QLatin1String("again"))
            result = ThemedFileDialog::getOpenFileName(nullptr, QStringLiteral("Open Workspace"), QString(), QString());
        else if (what == QLatin1String("open") || what == QLatin1String("twice"))
            result = ThemedFileDialog::getOpenFileName(nullptr, QStringLiteral("Open Workspace"), mount, QString());
        else if (what == QLatin1String("enter"))
            result = ThemedFileDialog::getSaveFileName(
                nullptr, QStringLiteral("Save Workspace As"), m_dir->path(), QString(), QStringLiteral("Vesk"));
        else
            result = ThemedFileDialog::getSaveFileName(nullptr, QStringLiteral("Save Workspace As"),
                mount + QStringLiteral("/board.Vesk"), QString(), QStringLiteral("Vesk"));
        // Every row ends with the dialog rejected, so each call returns an empty string.
        QVERIFY(result.isEmpty());
        QVERIFY(ticks.count() > 0);
        if (what == QLatin1String("start")) {
            // Started at home, the name kept.
            QCOMPARE(seen.directory, QDir::homePath());
            QCOMPARE(typedAfter, QStringLiteral("board.Vesk"));
            QVERIFY(told.isEmpty());
        } else if (what == QLatin1String("again")) {
            // The folder chosen last does not answer: home instead.
            QCOMPARE(seen.directory, QDir::homePath());
            QVERIFY(told.isEmpty());
        } else if (what == QLatin1String("enter")) {
            QVERIFY(typedWhileHeld);
            QCOMPARE(seen.directory, mount);
            QVERIFY(told.isEmpty());
        } else {
            QVERIFY(typedWhileHeld);
            // One answer for the name, however often Enter was pressed.
            QCOMPARE(told.size(), 1);
            if (what == QLatin1String("twice"))
                QVERIFY(pressedAgain > 0);
            QVERIFY2(told.first().contains(QStringLiteral("does not answer (is it on a share that went away?)")),
                qPrintable(told.first()));
            QCOMPARE(seen.directory, mount);
        }
        // Lets the share answer again before the share and the tick counter go out of scope.
        share.answer();
    }

    // A dialog whose listing reached the mount point of a share that
    // stopped answering (Qt's listing thread then waits on that share) closes
    // without waiting for it: the call gives the local name chosen while the
    // share is still held, the window goes on meanwhile, and the dialog is let
    // go at once.
    void closingAfterListingAShareThatDoesNotAnswer_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        // "new" gets the default suffix "Vesk", giving new.Vesk in the temporary folder. The Open
        // row picks the existing a.png.
        QTest::newRow("Save As") << true << "new"
                                 << "new.Vesk";
        QTest::newRow("Open") << false << "a.png"
                              << "a.png";
    }

    void closingAfterListingAShareThatDoesNotAnswer()
    {
        QFETCH(bool, save);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        const QString backing = path(QStringLiteral("backing"));
        const QString mount = path(QStringLiteral("share"));
        QVERIFY(QDir().mkpath(backing) && QDir().mkpath(mount));
        Fixture::StalledShare share(backing, mount);
        if (!share.isMounted())
            QSKIP("A file system of the test's own cannot be mounted here (root and /dev/fuse needed)");
        // Held before the dialog opens. The dialog starts in the temporary folder, which holds the
        // mount point "share", so its listing reaches the stalled share.
        share.hold(20000);
        Fixture::HeldTicks ticks(share);

        int ticksAtAccept = -1;
        ModalDriver driver([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            // Once the listing waits on the share, as a user who looked at
            // the folder a moment.
            if (share.waiting() == 0)
                return;
            typeNames(dialog, typed);
            // Stays -1 unless the accept branch ran, which the check after the call relies on.
            ticksAtAccept = ticks.count();
            static_cast<QDialog *>(dialog)->accept();
        });
        const QString result = save
            ? ThemedFileDialog::getSaveFileName(nullptr, QStringLiteral("Save Workspace As"), m_dir->path(),
                QStringLiteral("Vesk Board (*.Vesk)"), QStringLiteral("Vesk"))
            : ThemedFileDialog::getOpenFileName(nullptr, QStringLiteral("Open Workspace"), m_dir->path(), QString());
        // The call returned while the share was still held, so closing the dialog did not wait for
        // the blocked listing thread.
        QVERIFY2(share.isHeld(), "The dialog's closing waited for the share");
        QCOMPARE(result, path(expected));
        QVERIFY(ticksAtAccept >= 0);
        // The event loop turns on while the share stays held.
        const int ticksAtReturn = ticks.count();
        // Ticks keep rising after the return, so the event loop runs while the share stays held.
        QTRY_VERIFY(ticks.count() > ticksAtReturn);
        QVERIFY(share.isHeld());
        // No QFileDialog is left, hidden or not, although the listing thread may still be waiting
        // on the share.
        QCOMPARE(fileDialogsAlive(), 0);
        share.answer();
    }

    void styleSheetHoldsTheColours()
    {
        const QString sheet = ThemedFileDialog::styleSheet();
        QVERIFY(!sheet.contains(QLatin1Char('%')));
        // These exact rule strings fix the dialog background, the focus border and the bottom
        // border colours.
        QVERIFY(sheet.contains(QStringLiteral("QDialog { background: #1d1d1d; color: #e0e0e0; }")));
        QVERIFY(sheet.contains(QStringLiteral("QLineEdit:focus { border: 1px solid #4285f4; }")));
        QVERIFY(sheet.contains(QStringLiteral("border-bottom: 1px solid #444444")));

        QFileDialog dialog;
        ThemedFileDialog::applyStyle(&dialog);
        QCOMPARE(dialog.styleSheet(), sheet);
        // Called with null only to see that it returns; nothing is checked afterwards.
        ThemedFileDialog::applyStyle(nullptr);
    }
};

VESK_TEST_MAIN(TestThemedFileDialog)
#include "tst_ThemedFileDialog.moc"
