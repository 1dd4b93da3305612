// SPDX-License-Identifier: MIT
// The empty board's menu and the workspace commands behind it: load images,
// open, save, save as and version up. They do no file work of their own:
// the host asks the user, shows the progress and opens projects; the
// application core creates and writes them.
#include "menus/ContextMenuManager.h"

#include "canvas/CanvasScene.h"
#include "menus/ContextMenuHost.h"
#include "platform/Logging.h"
#include "project/BoardSnapshot.h"
#include "project/FileWork.h"
#include "project/Vesk.h"

#include <QAction>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsView>
#include <QMenu>
#include <QRegularExpression>
#include <QScopeGuard>

namespace {

const QString BoardFilter = QStringLiteral("Vesk Board (*.Vesk)");
const QString BoardSuffix = QStringLiteral("Vesk");

// Counts a run of ASCII digits up by one, keeping its width ("009" gives
// "010") and growing it only when it overflows ("99" gives "100").
QString incrementDigits(QString digits)
{
    for (int i = digits.size() - 1; i >= 0; --i) {
        if (digits.at(i) != QLatin1Char('9')) {
            digits[i] = QChar(digits.at(i).unicode() + 1);
            return digits;
        }
        digits[i] = QLatin1Char('0');
    }
    return QLatin1Char('1') + digits;
}

// The base name of the next version: the first "_v<digits>" counted up, or
// "_v001" added.
QString nextVersionName(const QString &base)
{
    static const QRegularExpression version(QStringLiteral("_v([0-9]+)"));
    const QRegularExpressionMatch match = version.match(base);
    if (!match.hasMatch())
        return base + QStringLiteral("_v001");
    QString next = base;
    next.replace(match.capturedStart(1), match.capturedLength(1), incrementDigits(match.captured(1)));
    return next;
}

} // namespace

QMenu *ContextMenuManager::createCanvasMenu()
{
    auto *menu = new QMenu();
    if (m_host)
        connect(addAction(menu, QStringLiteral("Load Image...")), &QAction::triggered, this,
            &ContextMenuManager::loadImages);
    connect(addAction(menu, QStringLiteral("Add New Note"), QStringLiteral("Ctrl+N")), &QAction::triggered, this,
        &ContextMenuManager::addNoteAtCursor);
    menu->addSeparator();
    if (m_host) {
        connect(addAction(menu, QStringLiteral("Open Workspace..."), QStringLiteral("Ctrl+O")), &QAction::triggered,
            this, &ContextMenuManager::openWorkspace);
        connect(addAction(menu, QStringLiteral("Save Workspace"), QStringLiteral("Ctrl+S")), &QAction::triggered, this,
            &ContextMenuManager::saveWorkspace);
        connect(addAction(menu, QStringLiteral("Save Workspace As..."), QStringLiteral("Ctrl+Shift+S")),
            &QAction::triggered, this, &ContextMenuManager::saveWorkspaceAs);
        connect(addAction(menu, QStringLiteral("Save Version Up"), QStringLiteral("Ctrl+Alt+S")), &QAction::triggered,
            this, &ContextMenuManager::saveVersionUp);
        menu->addSeparator();
    }
    connect(addAction(menu, QStringLiteral("Select All Assets"), QStringLiteral("Ctrl+A")), &QAction::triggered, this,
        &ContextMenuManager::selectAll);
    if (m_host) {
        connect(addAction(menu, QStringLiteral("Overlay Hierarchy"), QStringLiteral("Ctrl+J")), &QAction::triggered,
            this, [this] {
                if (m_host)
                    m_host->toggleHierarchy();
            });
        addExportMenu(menu);
        connect(addAction(menu, QStringLiteral("Settings...")), &QAction::triggered, this, [this] {
            if (m_host)
                m_host->openSettings();
        });
    }
    return menu;
}

void ContextMenuManager::loadImages()
{
    QGraphicsView *view = firstView();
    if (!m_host || !view)
        return;
    const QStringList files = m_host->askOpenFileNames(QStringLiteral("Load Images"), QString(),
        QStringLiteral("Image Files (*.png *.jpg *.jpeg *.bmp *.gif *.tiff)"));
    if (files.isEmpty())
        return;
    m_host->importFiles(files, view->mapToScene(view->viewport()->rect().center()));
}

void ContextMenuManager::openWorkspace()
{
    if (!m_host)
        return;
    const QString path = m_host->askOpenFileName(QStringLiteral("Open Workspace"), QString(), BoardFilter);
    if (!path.isEmpty())
        m_host->openProject(path);
}

QString ContextMenuManager::savedBoardPath() const
{
    const CanvasScene *board = canvasScene();
    const Vesk *core = m_host ? m_host->core() : nullptr;
    // A path without an open project to write into is no place to save.
    if (!board || !core || core->projectPath().isEmpty())
        return QString();
    return board->currentFilePath();
}

bool ContextMenuManager::saveInto(const QString &newPath)
{
    CanvasScene *board = canvasScene();
    Vesk *core = m_host ? m_host->core() : nullptr;
    if (!board || !core)
        return false;
    if (!newPath.isEmpty() && !core->createProject(newPath))
        return false;
    // A long save shows how far it got (and may be cancelled in its progress).
    const QMetaObject::Connection told = connect(core, &Vesk::saveProgressed, this, [this](qint64 bytes) {
        if (m_host)
            m_host->showSavingMoved(bytes);
    });
    const auto untold = qScopeGuard([told] { disconnect(told); });
    // The board counts as saved from the moment the save has taken it: an
    // edit made while the save waits for its files marks it modified again
    // and belongs to the next save.
    return core->saveProject(board);
}

bool ContextMenuManager::saveUnderWay() const
{
    const Vesk *core = m_host ? m_host->core() : nullptr;
    // A save, or any other wait for a file, holds the GUI thread's one wait.
    if (!core || (!core->isSaving() && !FileWork::isWaiting()))
        return false;
    // One save at a time: the one under way holds the board as it was taken.
    if (CanvasScene *board = canvasScene())
        Q_EMIT board->notificationRequested(QStringLiteral("Saving the board: save again once the save has ended"));
    return true;
}

QString ContextMenuManager::savedNotice(const QString &saved) const
{
    // What stands on the board but is not in the file is told, not dropped
    // without a word.
    const Vesk *core = m_host ? m_host->core() : nullptr;
    const QString leftOut = core ? core->lastLeftOut() : QString();
    return leftOut.isEmpty() ? saved : QStringLiteral("%1 (%2)").arg(saved, leftOut);
}

void ContextMenuManager::reportSaveFailure(const QString &path, const QString &given)
{
    // The system's reason, when it gave one (a full disk says so).
    const Vesk *core = m_host->core();
    const QString reason = !given.isEmpty() ? given : core ? core->lastError() : QString();
    m_host->showWarning(QStringLiteral("Save Failed"),
        QStringLiteral("The workspace could not be saved to \"%1\"%2.\n\nYour changes are still on the board: try "
                       "again, or save them elsewhere with Save Workspace As.")
            .arg(QDir::toNativeSeparators(path), reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
}

bool ContextMenuManager::saveWorkspace()
{
    CanvasScene *board = canvasScene();
    if (!m_host || !board)
        return false;
    if (saveUnderWay())
        return false;
    const QString path = savedBoardPath();
    if (path.isEmpty())
        return saveWorkspaceAs();

    m_host->beginSaving(QStringLiteral("Saving workspace..."));
    m_host->setSavingProgress(10);
    if (!saveInto(QString())) {
        m_host->endSaving(false);
        reportSaveFailure(path);
        return false;
    }
    m_host->setSavingProgress(100);
    m_host->endSaving(true);
    qCDebug(lcVesk) << "Saved workspace to" << board->currentFilePath();
    Q_EMIT board->notificationRequested(savedNotice(QStringLiteral("Workspace Saved")));
    return true;
}

bool ContextMenuManager::saveWorkspaceAs()
{
    CanvasScene *board = canvasScene();
    if (!m_host || !board || saveUnderWay())
        return false;
    QString path = m_host->askSaveFileName(
        QStringLiteral("Save Workspace As"), board->currentFilePath(), BoardFilter, BoardSuffix);
    if (path.isEmpty())
        return false;
    if (!path.endsWith(QLatin1Char('.') + BoardSuffix, Qt::CaseInsensitive))
        path += QLatin1Char('.') + BoardSuffix;

    m_host->beginSaving(QStringLiteral("Saving workspace..."));
    m_host->setSavingProgress(10);
    if (!saveInto(path)) {
        m_host->endSaving(false);
        reportSaveFailure(path);
        return false;
    }
    m_host->setSavingProgress(100);
    m_host->endSaving(true);
    Q_EMIT board->notificationRequested(savedNotice(QStringLiteral("Workspace Saved As")));
    return true;
}

bool ContextMenuManager::saveVersionUp()
{
    CanvasScene *board = canvasScene();
    if (!m_host || !board || saveUnderWay())
        return false;
    const QString path = savedBoardPath();
    if (path.isEmpty())
        return saveWorkspaceAs();

    // The next free name is looked for off the GUI thread: the board's
    // folder may lie on a share that stopped answering.
    struct Next
    {
        QString path;
        bool folder = false;
    };
    auto found = std::make_shared<Next>();
    QString silent;
    FileWork::Watch watch;
    const FileWork::Outcome outcome = FileWork::run(
        [found, path](FileWork::Progress &progress) {
            progress.setCurrent(path);
            const QString nextPath = versionUpPath(path);
            const bool folder = QFileInfo(QDir::cleanPath(path)).isDir();
            progress.commit([&] {
                found->path = nextPath;
                found->folder = folder;
            });
        },
        watch, &silent);
    if (outcome == FileWork::Outcome::Cancelled)
        return false;
    if (outcome != FileWork::Outcome::Done) {
        reportSaveFailure(path,
            outcome == FileWork::Outcome::Busy ? FileWork::busyMessage()
                                               : BoardSnapshot::doesNotAnswer(silent.isEmpty() ? path : silent));
        return false;
    }
    const QString next = found->path;
    if (!saveInto(next)) {
        reportSaveFailure(next);
        return false;
    }
    const QFileInfo nextInfo(next);
    const bool folder = found->folder;
    Q_EMIT board->notificationRequested(
        savedNotice(QStringLiteral("Version Up: ") + (folder ? nextInfo.fileName() : nextInfo.completeBaseName())));
    return true;
}

QString ContextMenuManager::versionUpPath(const QString &path)
{
    // cleanPath drops a folder's trailing slash, which would leave no name.
    const QFileInfo info(QDir::cleanPath(path));
    // A folder project's dots are part of its name.
    const bool folder = info.isDir();
    const QString suffix = folder ? QString() : info.suffix();
    const QString folderPath = info.absolutePath();
    const auto compose = [&](const QString &base) {
        return folderPath + QLatin1Char('/') + base + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    };
    QString base = nextVersionName(folder ? info.fileName() : info.completeBaseName());
    // Never over an existing project: on to the first free number.
    while (QFileInfo::exists(compose(base)))
        base = nextVersionName(base);
    return compose(base);
}
