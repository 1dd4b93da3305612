// SPDX-License-Identifier: MIT
// Feeds arbitrary text to a note as stored HTML, the road a board's log and
// its copies take (pastes and drops read through the same bound). Whatever
// Qt's reader makes of it, no table in the note's document may pass the
// note's bounds, and the note must come through without a sanitizer report,
// a leak or a crash.
#include "FuzzSupport.h"

#include "items/NoteItem.h"
#include "items/NoteTables.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <cstdint>
#include <memory>
#include <unistd.h>

namespace {

// Lives for the whole run: destroyed at exit, after Qt's own globals, it
// would crash.
QApplication *application = nullptr;

void checkTables(QTextFrame *frame)
{
    const QList<QTextFrame *> children = frame->childFrames();
    for (QTextFrame *child : children) {
        if (auto *table = qobject_cast<QTextTable *>(child)) {
            if (table->columns() > NoteTables::MaxColumns)
                FuzzSupport::fail("a table wider than the bound reached the note");
            if (qint64(table->rows()) * table->columns() > NoteTables::MaxCells)
                FuzzSupport::fail("a table grid past the bound reached the note");
        }
        checkTables(child);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qInstallMessageHandler(FuzzSupport::quiet);
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    const QString home = QStringLiteral("%1/vesk-fuzz-notehtml-%2").arg(base).arg(::getpid());
    QDir().mkpath(home);
    // The note reads the user's settings: a home of the run's own.
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    application = new QApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    NoteItem note { QString() };
    note.fillFromHtml(html);
    checkTables(note.document()->rootFrame());
    // A copy reads the note's own HTML again.
    const std::unique_ptr<NoteItem> copy(note.clone());
    checkTables(copy->document()->rootFrame());
    return 0;
}
