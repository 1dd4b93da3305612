// SPDX-License-Identifier: MIT
#include "ui/panels/ThemedFileDialog.h"

#include "items/ReadLane.h"
#include "platform/Logging.h"
#include "project/FileWork.h"

#include <QAbstractFileIconProvider>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>

namespace {

// A path as the dialog's thread-of-its-own found it.
struct Looked
{
    QString path;
    bool answered = false;
    bool exists = false;
    bool isDir = false;
};

// Looks at the paths off the GUI thread (a folder on a share that stopped
// answering holds that thread, not the window), within the bound. With a
// default suffix, a path that names no folder and has no suffix gets it
// first, as the dialog would give it. Unanswered paths are marked so.
QList<Looked> lookAt(const QStringList &paths, const FileWork::Bound &bound, const QString &defaultSuffix = QString())
{
    auto found = std::make_shared<QList<Looked>>();
    FileWork::Watch watch(bound);
    watch.giveUpWhenQuitting();
    const FileWork::Outcome outcome = FileWork::run(
        [found, paths, defaultSuffix](FileWork::Progress &progress) {
            QList<Looked> looked;
            for (QString path : paths) {
                progress.setCurrent(path);
                QFileInfo info(path);
                if (!defaultSuffix.isEmpty() && !info.isDir() && !path.endsWith(QLatin1Char('/'))
                    && !info.fileName().contains(QLatin1Char('.'))) {
                    path += QLatin1Char('.') + defaultSuffix;
                    info = QFileInfo(path);
                }
                looked.append({ path, true, info.exists(), info.isDir() });
                progress.advance();
            }
            progress.commit([&] { *found = looked; });
        },
        watch);
    if (outcome == FileWork::Outcome::Done)
        return *found;
    QList<Looked> unanswered;
    for (const QString &path : paths)
        unanswered.append({ path });
    return unanswered;
}

// How long the dialog's start waits for the folder it was asked to start
// in: one that does not answer by then is given up for the home folder.
FileWork::Bound startBound()
{
    FileWork::Bound bound = FileWork::bound();
    bound.stallMs = qMin(bound.stallMs, 1000);
    return bound;
}

// What Qt's file dialog remembers between dialogs (its "QtProject"
// settings: the folder it was in, the folders visited, the sidebar) it reads
// back as each dialog is made, and looks at every folder of it on the GUI
// thread: one on a share that stopped answering held the window before the
// dialog showed. The program keeps that memory in a file of its own (not the
// one other programs share), empties it before each dialog, and remembers
// the last folder chosen itself, to start the next dialog there once it was
// looked at off the GUI thread.
const QString LastFolderKey = QStringLiteral("Vesk/lastFolder");

QSettings &dialogMemory()
{
    static const bool ownFile = [] {
        const QString folder
            = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/file-dialogs");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
        return true;
    }();
    Q_UNUSED(ownFile);
    static QSettings memory(QSettings::UserScope, QStringLiteral("QtProject"));
    return memory;
}

void forgetWhatQtRemembers()
{
    dialogMemory().remove(QStringLiteral("FileDialog"));
    dialogMemory().sync();
}

// The folder last chosen in a prompt, where the next one without a
// directory of its own starts (when it answers).
QString rememberedFolder() { return dialogMemory().value(LastFolderKey).toString(); }

void rememberFolder(const QString &folder)
{
    dialogMemory().setValue(LastFolderKey, folder);
    dialogMemory().sync();
}

// Where a dialog asked to start at the directory (a folder, or a file whose
// name is then typed in) starts: looked at off the GUI thread, the home
// folder in place of one that does not answer.
struct Start
{
    QString folder;
    QString name;
};

Start startAt(const QString &directory)
{
    forgetWhatQtRemembers();
    // Always a folder looked at first: Qt's dialog, given none, would look
    // at the one it remembers on the GUI thread.
    QString given = directory.isEmpty() ? rememberedFolder() : directory;
    if (given.isEmpty())
        given = QDir::currentPath();
    const QString absolute = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    const QString parent = QFileInfo(absolute).absolutePath();
    const QList<Looked> looked = lookAt({ absolute, parent }, startBound());
    if (looked.at(0).answered && looked.at(0).isDir)
        return { absolute, QString() };
    const QString name = directory.isEmpty() ? QString() : QFileInfo(absolute).fileName();
    if (looked.at(1).answered && looked.at(1).isDir)
        return { parent, name };
    qCDebug(lcVesk) << "ThemedFileDialog: The folder does not answer, starting at home instead:" << given;
    return { QDir::homePath(), name };
}

// Icons and kinds by what the listing already knows: the platform's would
// read a file's first bytes to tell its kind, on the GUI thread.
class ListedIcons : public QAbstractFileIconProvider
{
public:
    QIcon icon(IconType type) const override { return QAbstractFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo &info) const override
    {
        return QAbstractFileIconProvider::icon(info.isDir() ? Folder : File);
    }
    QString type(const QFileInfo &info) const override
    {
        if (info.isDir())
            return QStringLiteral("Folder");
        const QMimeType kind = m_kinds.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        if (kind.isDefault() && !info.suffix().isEmpty())
            return QStringLiteral("%1 File").arg(info.suffix());
        return kind.comment().isEmpty() ? kind.name() : kind.comment();
    }

private:
    QMimeDatabase m_kinds;
};

// Qt's own file dialog, without the calls it makes on the GUI thread to
// look at the file a typed or selected name names (a stat that never
// returns on a share that went away would hold the dialog and the window):
// typing and selecting change the text and the accept button only, the
// folder listed is not watched, icons come from the listing, and what
// accepting needs to know is looked at off the GUI thread, within a bound.
class AnsweringFileDialog : public QFileDialog
{
public:
    AnsweringFileDialog(QWidget *parent, const QString &caption, const Start &start, const QString &filter)
        : QFileDialog(parent, caption, start.folder, filter)
    {
        // Qt's own dialog: the platform's would ignore the look.
        setOption(QFileDialog::DontUseNativeDialog, true);
        ThemedFileDialog::applyStyle(this);
        // Shared by every dialog: the listing's thread may still ask it for
        // icons while a dialog goes.
        static ListedIcons icons;
        setIconProvider(&icons);
        if (auto *model = findChild<QFileSystemModel *>()) {
            model->setOption(QFileSystemModel::DontWatchForChanges, true);
            // Entering a folder, Qt's dialog asks on the GUI thread whether
            // it exists: it is looked at off that thread first, and the
            // dialog goes on (its history, its buttons) once it answered.
            if (disconnect(model, SIGNAL(rootPathChanged(QString)), this, SLOT(_q_pathChanged(QString))))
                connect(model, &QFileSystemModel::rootPathChanged, this, &AnsweringFileDialog::enteredFolder);
        }
        m_edit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        m_list = findChild<QListView *>(QStringLiteral("listView"));
        m_buttons = findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        if (m_edit) {
            disconnect(m_edit, SIGNAL(textChanged(QString)), this, SLOT(_q_autoCompleteFileName(QString)));
            disconnect(m_edit, SIGNAL(textChanged(QString)), this, SLOT(_q_updateOkButton()));
            connect(m_edit, &QLineEdit::textChanged, this, [this] { updateAcceptButton(); });
        }
        if (m_list && m_list->selectionModel()) {
            QItemSelectionModel *selection = m_list->selectionModel();
            disconnect(
                selection, SIGNAL(selectionChanged(QItemSelection, QItemSelection)), this, SLOT(_q_selectionChanged()));
            disconnect(selection, SIGNAL(currentChanged(QModelIndex, QModelIndex)), this,
                SLOT(_q_currentChanged(QModelIndex)));
            connect(selection, &QItemSelectionModel::selectionChanged, this, [this] { showSelected(); });
        }
        if (!start.name.isEmpty() && m_edit)
            m_edit->setText(start.name);
        // The folders visited in earlier dialogs would each be looked at on
        // the GUI thread when the "Look in" list opens.
        setHistory(QStringList());
    }

    QStringList chosen() const { return m_chosen; }

    void accept() override
    {
        const QString text = m_edit ? m_edit->text().trimmed() : QString();
        if (text == QLatin1String("..")) {
            setDirectory(QFileInfo(directory().absolutePath()).absolutePath());
            m_edit->clear();
            return;
        }
        // Pressed again while the names are looked at: that look decides.
        if (m_looking)
            return;
        // Another wait of the program's (a save) holds the GUI thread's one
        // wait: the names cannot be looked at now.
        if (FileWork::isWaiting()) {
            QMessageBox::information(this, windowTitle(), FileWork::busyMessage());
            return;
        }
        const QStringList paths = named();
        if (paths.isEmpty())
            return;
        m_looking = true;
        if (m_buttons)
            m_buttons->setEnabled(false);
        const QList<Looked> looked = lookAt(paths, FileWork::bound(), defaultSuffix());
        m_looking = false;
        if (m_buttons)
            m_buttons->setEnabled(true);
        for (const Looked &path : looked) {
            if (!path.answered) {
                QMessageBox::warning(this, windowTitle(),
                    QStringLiteral("%1\nThis file or folder does not answer (is it on a share that went away?).")
                        .arg(QDir::toNativeSeparators(path.path)));
                return;
            }
        }
        QStringList chosen;
        for (const Looked &path : looked)
            chosen.append(path.path);
        const Looked &first = looked.first();
        switch (fileMode()) {
        case QFileDialog::Directory:
            if (!first.isDir) {
                QMessageBox::warning(this, windowTitle(),
                    QStringLiteral("%1\nDirectory not found.\nPlease verify the correct directory name was given.")
                        .arg(QDir::toNativeSeparators(first.path)));
                return;
            }
            chosen = { first.path };
            break;
        case QFileDialog::AnyFile:
            if (first.isDir) {
                enter(first.path);
                return;
            }
            if (first.exists && acceptMode() == QFileDialog::AcceptSave
                && QMessageBox::warning(this, windowTitle(),
                       QStringLiteral("%1 already exists.\nDo you want to replace it?")
                           .arg(QFileInfo(first.path).fileName()),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                    != QMessageBox::Yes)
                return;
            chosen = { first.path };
            break;
        default:
            for (const Looked &path : looked) {
                if (path.isDir) {
                    enter(path.path);
                    return;
                }
                if (!path.exists) {
                    QMessageBox::warning(this, windowTitle(),
                        QStringLiteral("%1\nFile not found.\nPlease verify the correct file name was given.")
                            .arg(QDir::toNativeSeparators(path.path)));
                    return;
                }
            }
            break;
        }
        m_chosen = chosen;
        rememberFolder(first.isDir ? first.path : QFileInfo(first.path).absolutePath());
        QDialog::accept();
    }

private:
    // The paths typed (several in quotes) or else selected, absolute;
    // nothing is looked at.
    QStringList named() const
    {
        const QString text = m_edit ? m_edit->text().trimmed() : QString();
        const QDir folder = directory();
        QStringList names;
        if (text.contains(QLatin1Char('"'))) {
            const QStringList parts = text.split(QLatin1Char('"'));
            for (qsizetype i = 1; i < parts.size(); i += 2) {
                if (!parts.at(i).isEmpty())
                    names.append(parts.at(i));
            }
        } else if (!text.isEmpty()) {
            names.append(text);
        }
        QStringList paths;
        for (QString name : std::as_const(names)) {
            if (name == QLatin1String("~") || name.startsWith(QLatin1String("~/")))
                name = QDir::homePath() + name.mid(1);
            paths.append(QDir::cleanPath(folder.absoluteFilePath(name)));
        }
        if (paths.isEmpty() && m_list && m_list->selectionModel()) {
            const QModelIndexList rows = m_list->selectionModel()->selectedRows();
            for (const QModelIndex &row : rows)
                paths.append(row.data(QFileSystemModel::FilePathRole).toString());
        }
        if (paths.isEmpty() && fileMode() == QFileDialog::Directory)
            paths.append(folder.absolutePath());
        return paths;
    }

    void enteredFolder(const QString &folder)
    {
        m_looks.read([folder, dialog = QPointer<AnsweringFileDialog>(this)] {
            QFileInfo::exists(folder);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [folder, dialog] {
                    if (dialog && dialog->directory().absolutePath() == QDir(folder).absolutePath())
                        QMetaObject::invokeMethod(dialog, "_q_pathChanged", Q_ARG(QString, folder));
                },
                Qt::QueuedConnection);
        });
    }

    void enter(const QString &folder)
    {
        setDirectory(folder);
        if (m_edit)
            m_edit->clear();
    }

    // The selected names into the text, as Qt's dialog does, from what the
    // listing knows of them.
    void showSelected()
    {
        if (!m_list || !m_edit)
            return;
        const QModelIndexList rows = m_list->selectionModel()->selectedRows();
        QStringList names;
        for (const QModelIndex &row : rows) {
            const auto *model = qobject_cast<const QFileSystemModel *>(row.model());
            if (fileMode() != QFileDialog::Directory && model && model->isDir(row))
                continue;
            names.append(row.data().toString());
        }
        if (names.size() > 1) {
            for (QString &name : names)
                name = QLatin1Char('"') + name + QLatin1Char('"');
        }
        if (!names.isEmpty() && !m_edit->hasFocus() && m_edit->isVisible())
            m_edit->setText(names.join(QLatin1Char(' ')));
        updateAcceptButton();
    }

    void updateAcceptButton()
    {
        if (!m_buttons)
            return;
        const bool named = (m_edit && !m_edit->text().trimmed().isEmpty())
            || (m_list && m_list->selectionModel() && m_list->selectionModel()->hasSelection())
            || fileMode() == QFileDialog::Directory;
        const QList<QAbstractButton *> buttons = m_buttons->buttons();
        for (QAbstractButton *button : buttons) {
            if (m_buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
                button->setEnabled(named);
        }
    }

    // Folders entered are looked at here.
    ReadLane m_looks { 2 };
    QLineEdit *m_edit = nullptr;
    QListView *m_list = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    QStringList m_chosen;
    // Whether accepting waits for the names to be looked at.
    bool m_looking = false;
};

// Deleting a file dialog's listing model waits for Qt's thread that lists
// its folders, and a share that stopped answering holds that thread as soon
// as a folder listed holds its mount point. So a closed dialog goes at once
// but its model does not: taken from it, the model is asked to list an empty
// folder of the program's own. That thread lists one folder after the other:
// once the empty one is listed nothing holds it, and the model goes. A model
// still held at exit is kept to the end and never waited for.
void letGo(QFileDialog *dialog)
{
    if (!dialog)
        return;
    // Never deleted itself: the models in it may be held for good.
    static auto *const held = new QSet<QFileSystemModel *>();
    static const QTemporaryDir empty;
    auto *model = dialog->findChild<QFileSystemModel *>();
    if (model)
        model->setParent(nullptr);
    delete dialog;
    if (!model)
        return;
    held->insert(model);
    if (!empty.isValid()) {
        qCDebug(lcVesk) << "ThemedFileDialog: A closed dialog's listing is kept, it cannot be followed";
        return;
    }
    const QString folder = QDir::cleanPath(empty.path());
    QObject::connect(model, &QFileSystemModel::directoryLoaded, model, [model, folder](const QString &loaded) {
        if (QDir::cleanPath(loaded) != folder)
            return;
        held->remove(model);
        model->deleteLater();
    });
    model->setRootPath(folder);
}

// Runs a dialog made for the prompt and set up by setUp, and gives the
// chosen paths, or none when it was not accepted.
QStringList runFileDialog(QWidget *parent, const QString &caption, const QString &directory, const QString &filter,
    const std::function<void(QFileDialog &)> &setUp)
{
    const QPointer<AnsweringFileDialog> dialog = new AnsweringFileDialog(parent, caption, startAt(directory), filter);
    const auto done = qScopeGuard([&dialog] { letGo(dialog); });
    setUp(*dialog);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!dialog)
        return {};
    // The folders visited are not remembered for the next dialog, which
    // would look at every one of them on the GUI thread as it is made.
    dialog->setHistory(QStringList());
    return accepted ? dialog->chosen() : QStringList();
}

} // namespace

QString ThemedFileDialog::getOpenFileName(
    QWidget *parent, const QString &caption, const QString &directory, const QString &filter)
{
    return runFileDialog(parent, caption, directory, filter, [](QFileDialog &dialog) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }).value(0);
}

QString ThemedFileDialog::getSaveFileName(QWidget *parent, const QString &caption, const QString &directory,
    const QString &filter, const QString &defaultSuffix)
{
    return runFileDialog(parent, caption, directory, filter, [&defaultSuffix](QFileDialog &dialog) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        if (!defaultSuffix.isEmpty())
            dialog.setDefaultSuffix(defaultSuffix);
    }).value(0);
}

QStringList ThemedFileDialog::getOpenFileNames(
    QWidget *parent, const QString &caption, const QString &directory, const QString &filter)
{
    return runFileDialog(parent, caption, directory, filter, [](QFileDialog &dialog) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFiles);
    });
}

QString ThemedFileDialog::getExistingDirectory(QWidget *parent, const QString &caption, const QString &directory)
{
    return runFileDialog(parent, caption, directory, QString(), [](QFileDialog &dialog) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    }).value(0);
}

void ThemedFileDialog::applyStyle(QFileDialog *dialog)
{
    if (dialog)
        dialog->setStyleSheet(styleSheet());
}

QString ThemedFileDialog::styleSheet()
{
    // %1 background, %2 text, %3 surface, %4 border, %5 accent.
    static const char *const sheet = R"(
QDialog { background: %1; color: %2; }
QListView, QTreeView { background: %3; color: %2; border: 1px solid %4; outline: none; }
QListView::item:selected, QTreeView::item:selected { background: %5; color: white; border: none; }
QListView::item:hover, QTreeView::item:hover { background: %4; }
QHeaderView::section { background: %3; color: %2; padding: 4px; border: none; border-bottom: 1px solid %4; }
QLineEdit { background: %3; color: %2; border: 1px solid %4; padding: 6px; border-radius: 4px; }
QLineEdit:focus { border: 1px solid %5; }
QComboBox { background: %3; color: %2; border: 1px solid %4; padding: 4px; border-radius: 4px; }
QComboBox::drop-down { border: none; }
QPushButton { background: %3; color: %2; border: 1px solid %4; padding: 6px 12px; border-radius: 4px; }
QPushButton:hover { background: %5; color: white; border: 1px solid %5; }
QPushButton:pressed { background: %5; }
QLabel { color: %2; }
)";
    return QString::fromLatin1(sheet).arg(QLatin1String(Background), QLatin1String(Text), QLatin1String(Surface),
        QLatin1String(Border), QLatin1String(Accent));
}
