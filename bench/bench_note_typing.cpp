// SPDX-License-Identifier: MIT
// What a typed key costs in a long note, from the key until the window has
// painted what it changed, in the program's own window (its note watcher,
// toolbar and hierarchy included), after a first key (which counts what
// the note writes, once):
//
//   BM_TypeIntoNote/N/S    keys typed into a note of N characters, in the
//                          middle of its text; S = 0 one paragraph (one
//                          line: a note has no width to wrap at), S = 1
//                          paragraphs of 200 characters
//
// Times are the processor time of the GUI thread, which does all of it.
// ratio: the time a key over that of a key typed into a note of 100
// characters in the same shape, measured in the same run (the baseline).
// About 1 when a key costs what it changes; it grows with N where a key
// costs the whole note.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_BENCH=ON, then bench/bench_note_typing.

#include "BenchMain.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "items/NoteItem.h"
#include "settings/IdentityManager.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>

namespace {

constexpr int KeysTyped = 10;
constexpr int BaselineCharacters = 100;
constexpr int ParagraphCharacters = 200;

MainWindow &window()
{
    static MainWindow *made = [] {
        auto *created = new MainWindow();
        // A user with a name: no welcome waits on the shown window.
        IdentityManager::instance()->setUsername(QStringLiteral("Bench"));
        created->resize(1280, 720);
        created->show();
        return created;
    }();
    return *made;
}

// The processor time this thread has taken, in seconds: the keys, their
// layout and their paint all run on it, and a busy machine does not
// lengthen it as it lengthens the time on the clock.
double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Lets the window do what the key left for the event loop: its repaint.
void settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QString textOf(int characters, bool paragraphs)
{
    const QString words = QStringLiteral("lorem ipsum dolor sit amet consectetur adipiscing elit sed do ");
    QString text;
    text.reserve(characters);
    while (text.size() < characters) {
        if (paragraphs && text.size() % (ParagraphCharacters + 1) == ParagraphCharacters)
            text += QLatin1Char('\n');
        else
            text += words.at(text.size() % words.size());
    }
    return text;
}

// A note of the text on an empty board, being edited with the caret in the
// middle of its text and the view on the caret.
NoteItem *editedNote(int characters, bool paragraphs)
{
    MainWindow &win = window();
    CanvasScene *scene = win.scene();
    scene->clearBoard();
    auto *note = new NoteItem(QString());
    scene->addItem(note);
    // Put in whole, past the bounds a paste keeps (a paragraph costs a
    // paste more than it costs the save), as typing would have.
    note->setPastedText(QStringLiteral(" "), 12);
    QTextCursor end(note->document());
    end.movePosition(QTextCursor::End);
    end.insertText(textOf(characters - 1, paragraphs));
    note->document()->clearUndoRedoStacks();
    settle();
    note->enterEditMode();
    QTextCursor caret(note->document());
    caret.setPosition(characters / 2);
    note->setTextCursor(caret);
    const QTextBlock block = caret.block();
    QPointF at = block.layout()->position();
    const QTextLine line = block.layout()->lineForTextPosition(caret.positionInBlock());
    if (line.isValid())
        at += QPointF(line.cursorToX(caret.positionInBlock()), line.y());
    win.view()->centerOn(note->mapToScene(at));
    settle();
    return note;
}

// Seconds a key: KeysTyped letters typed, each until the window painted it.
double typeKeys(int characters, bool paragraphs)
{
    NoteItem *note = editedNote(characters, paragraphs);
    QWidget *target = window().view();
    const auto typeKey = [target] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(target, &release);
        settle();
    };
    // The first key after the note was filled counts what the note
    // writes, once; the keys after it are timed.
    typeKey();
    const double start = threadSeconds();
    for (int key = 0; key < KeysTyped; ++key)
        typeKey();
    const double seconds = threadSeconds() - start;
    if (note->document()->characterCount() != characters + KeysTyped + 2)
        qFatal("the keys did not reach the note");
    window().scene()->clearBoard();
    return seconds / KeysTyped;
}

void BM_TypeIntoNote(benchmark::State &state)
{
    const int characters = int(state.range(0));
    const bool paragraphs = state.range(1) != 0;
    typeKeys(BaselineCharacters, paragraphs);
    const double baseline = typeKeys(BaselineCharacters, paragraphs);
    double best = 0;
    for (auto _ : state) {
        const double seconds = typeKeys(characters, paragraphs);
        state.SetIterationTime(seconds);
        best = best == 0 ? seconds : std::min(best, seconds);
    }
    state.counters["key_ms"] = best * 1000.0;
    state.counters["baseline_ms"] = baseline * 1000.0;
    state.counters["ratio"] = best / baseline;
}
BENCHMARK(BM_TypeIntoNote)
    ->ArgsProduct({ { 10000, 100000, 600000, 980000 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::preferOffscreen();
    BenchMain::quietDebugOutput();
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    BenchMain::keepOffCredentialStore();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    BenchMain::writeOwnIdentity();
    const int result = BenchMain::runBenchmarks(argc, argv);
    delete &window();
    return result;
}
