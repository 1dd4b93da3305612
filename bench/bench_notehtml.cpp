// SPDX-License-Identifier: MIT
// What a note's HTML costs as it comes in, hostile beside ordinary, each
// against the same at a tenth of the size in the same run:
//
//   BM_BoundReferences/N   bounding the tables of a note whose one span is
//                          written as N character references ("&#" repeated,
//                          the longest a log line holds at 1 MB)
//   BM_BoundHonestTable/N  bounding N ordinary cells, in tables within the
//                          bounds
//   BM_TinyPictures/N      a note of N distinct 1 x 1 embedded pictures,
//                          from its HTML until it shows with all of them
//
//   BM_HostileShape/K      a board of notes in one of the shapes that cost
//                          without bound before the note was bounded as a
//                          whole, from their HTML until every note is laid
//                          out and painted: K = 0 tables nested twelve deep,
//                          three columns each; 1 a note of 100 tables of
//                          64 x 64 cells; 2 ten notes of 100 such tables
//                          each; 3 a list 20,000 deep; 4 an ordered list
//                          40,000 deep; 5 a paragraph of 1e9 px line height
//                          beside one of 100,000,000 % and a table of
//                          cellspacing 1e9; 6 200 notes, each with a
//                          background of 1448 x 1448 pixels (8 MiB decoded)
//
// ratio: the time per unit (byte, cell or picture) over the same at a tenth
// of the size; about 1 when the cost grows with the size, about 10 when it
// grows with its square. For BM_HostileShape, the time over that of a board
// of the same notes written as plain paragraphs of the same length: the
// baseline.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_notehtml.

#include "BenchMain.h"

#include "items/NoteDocument.h"
#include "items/NoteItem.h"
#include "items/NoteResources.h"
#include "items/NoteTables.h"

#include <QApplication>
#include <QBuffer>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

namespace {

double secondsOf(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times the run on every iteration; the best time over the baseline is the
// ratio, each taken per unit (units and baselineUnits of them).
void measureAgainst(benchmark::State &state, double baseline, const std::function<double()> &timedRun, double units,
    double baselineUnits)
{
    double best = 0;
    for (auto _ : state) {
        const double seconds = timedRun();
        state.SetIterationTime(seconds);
        best = best == 0 ? seconds : std::min(best, seconds);
    }
    state.counters["baseline_ms"] = baseline * 1000.0;
    state.counters["ratio"] = (best / units) / (baseline / baselineUnits);
}

void measureAgainstTenth(benchmark::State &state, const std::function<double(int)> &timedRunOfSize)
{
    const int size = int(state.range(0));
    measureAgainst(
        state, timedRunOfSize(size / 10), [&] { return timedRunOfSize(size); }, size, size / 10);
}

double boundOnce(const QString &html)
{
    return secondsOf([&html] { benchmark::DoNotOptimize(NoteTables::bounded(html)); });
}

void BM_BoundReferences(benchmark::State &state)
{
    measureAgainstTenth(state, [](int bytes) {
        return boundOnce(QStringLiteral("<table><tr><td colspan=\"") + QString(QStringLiteral("&#")).repeated(bytes / 2)
            + QStringLiteral("\">x</td></tr></table>"));
    });
}
BENCHMARK(BM_BoundReferences)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_BoundHonestTable(benchmark::State &state)
{
    measureAgainstTenth(state, [](int cells) {
        // Tables of 64 rows of 8 cells: within the bounds, left as they are.
        QString html;
        for (int row = 0; row < cells / 8; ++row) {
            if (row % 64 == 0)
                html += row ? QStringLiteral("</table><table>") : QStringLiteral("<table>");
            html += QStringLiteral(
                "<tr><td>a</td><td>b</td><td>c</td><td>d</td><td>e</td><td>f</td><td>g</td><td>h</td></tr>");
        }
        return boundOnce(html + QStringLiteral("</table>"));
    });
}
BENCHMARK(BM_BoundHonestTable)->Arg(40000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

double picturesOnce(int count)
{
    QString html = QStringLiteral("<p>");
    for (int i = 0; i < count; ++i) {
        QImage pixel(1, 1, QImage::Format_RGB32);
        pixel.fill(QColor::fromRgb(QRgb(0xff000000u | uint(i * 7919))));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        pixel.save(&buffer, "PNG");
        html += QStringLiteral("<img src=\"data:image/png;base64,%1\">").arg(QString::fromLatin1(png.toBase64()));
    }
    QGraphicsScene scene;
    return secondsOf([&] {
        auto *note = new NoteItem(QString());
        scene.addItem(note);
        note->fillFromHtml(html);
        auto *document = static_cast<NoteDocument *>(note->document());
        while (document->resources()->pendingPictures() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QImage frame(64, 64, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&frame);
        QStyleOptionGraphicsItem option;
        note->paint(&painter, &option, nullptr);
        while (document->hasArrivedPictures())
            QCoreApplication::processEvents();
    });
}

void BM_TinyPictures(benchmark::State &state) { measureAgainstTenth(state, picturesOnce); }
BENCHMARK(BM_TinyPictures)->Arg(2000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

QString hostileShape(int shape)
{
    switch (shape) {
    case 0:
        return QStringLiteral("<table border=1><tr><td>a</td><td>b</td><td>").repeated(12)
            + QStringLiteral("x</td></tr></table>").repeated(12);
    case 1:
    case 2:
        return (QStringLiteral("<table><tr><td colspan=64>x") + QStringLiteral("<tr>").repeated(63)
            + QStringLiteral("</table>"))
            .repeated(100);
    case 3:
        return QStringLiteral("<ul><li>").repeated(20000) + QStringLiteral("x");
    case 4:
        return QStringLiteral("<ol>").repeated(40000) + QStringLiteral("x");
    case 6: {
        QImage picture(1448, 1448, QImage::Format_RGB32);
        picture.fill(QColor(40, 90, 160));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        return QStringLiteral("<table><tr><td background=\"data:image/png;base64,%1\">note</td></tr></table>")
            .arg(QString::fromLatin1(png.toBase64()));
    }
    default:
        return QStringLiteral("<p style='line-height:1000000000px'>x</p><p style='line-height:100000000%'>y</p>"
                              "<table cellspacing=1000000000><tr><td>z</td></tr></table>");
    }
}

// A board of notes filled from the HTML, laid out and painted once.
double boardOnce(const QStringList &notes)
{
    QGraphicsScene scene;
    return secondsOf([&] {
        for (const QString &html : notes) {
            auto *note = new NoteItem(QString());
            scene.addItem(note);
            note->fillFromHtml(html);
        }
        QImage frame(256, 256, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&frame);
        scene.render(&painter);
    });
}

void BM_HostileShape(benchmark::State &state)
{
    const int shape = int(state.range(0));
    const QString html = hostileShape(shape);
    const int notes = shape == 2 ? 10 : shape == 6 ? 200 : 1;
    QStringList hostile(notes, html);
    if (shape == 6) {
        // A picture of its own for each note: the same bytes told apart by
        // a parameter of the address.
        for (int i = 0; i < notes; ++i)
            hostile[i].replace(QStringLiteral("data:image/png;"), QStringLiteral("data:image/png;n=%1;").arg(i));
    }
    // The same length of ordinary text.
    const QStringList plain(
        notes, QStringLiteral("<p>") + QString(html.size(), QLatin1Char('w')) + QStringLiteral("</p>"));
    measureAgainst(
        state, boardOnce(plain), [&] { return boardOnce(hostile); }, 1, 1);
}
BENCHMARK(BM_HostileShape)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::preferOffscreen();
    BenchMain::quietDebugOutput();
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    return BenchMain::runBenchmarks(argc, argv);
}
