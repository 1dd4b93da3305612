// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "DecodeBudgetHold.h"
#include "LoopbackHttpServer.h"

#include "items/ImageFetcher.h"
#include "items/ImageItem.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QImage>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// Registering the server's response type lets it serve as a QTest data column, which the failure
// and oversize tables need in order to hand whole responses to their test functions.
Q_DECLARE_METATYPE(LoopbackHttpServer::Response)

namespace {

// Builds encoded picture bytes in memory: a solid image of the given size, saved by Qt's writer
// for the named format. The routes serve these exact bytes, so a stored file can be compared with
// them byte for byte.
QByteArray encoded(const QSize &size, const QColor &color, const char *format)
{
    // The whole image is one colour, so a later pixel check at any point, such as (0, 0), tells
    // which of several pictures arrived.
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    // The buffer writes straight into bytes, and it is opened write-only so that save() has a
    // device to write to.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A PNG is the default body of most routes here; red is only the default colour, and tests that
// must tell two pictures apart pass their own.
QByteArray png(const QSize &size, const QColor &color = Qt::red) { return encoded(size, color, "PNG"); }

} // namespace

// Each test slot gets a fresh temporary folder and loopback server from init(), and cleanup()
// tears them down in a fixed order.
class TestImageFetcher : public QObject
{
    Q_OBJECT

private:
    // The fetcher's stored files are expected to land here through TMPDIR; storedFiles() inspects
    // it after each fetch.
    std::unique_ptr<QTemporaryDir> m_temp;
    // The loopback server routes paths to canned responses and logs every request, so tests can
    // count requests and see which paths were asked for.
    std::unique_ptr<LoopbackHttpServer> m_server;
    // Items that show fetched pictures, as the board's would: they keep the
    // files on disk until the test ends.
    std::vector<std::unique_ptr<ImageItem>> m_shown;

    // Only names matching vesk_* are listed, so a file the test writes itself, such as other.png,
    // never counts as a download. An empty list after a failure shows that nothing was left
    // behind.
    QStringList storedFiles() const
    {
        return QDir(m_temp->path()).entryList(QStringList { QStringLiteral("vesk_*") }, QDir::Files);
    }

    // Runs one fetch without a target to its end, shows the picture in an
    // item as the board does; returns the stored file or the failure text.
    struct Outcome
    {
        // Holds the stored file on success; stays empty on failure or timeout.
        QString path;
        // Empty on success; otherwise the fetcher's failure text, "timeout" when no signal came
        // within 10 s, or "position lost" when the position did not come back unchanged.
        QString error;
    };
    // Given a fetcher, the call uses it, so settings such as setMaxBodyBytes apply; otherwise a
    // fresh local fetcher is used. Both signals are spied on before the fetch starts, so the
    // outcome comes from whichever fires first.
    Outcome fetchOnce(const QUrl &url, ImageFetcher *fetcher = nullptr)
    {
        ImageFetcher local;
        ImageFetcher &f = fetcher ? *fetcher : local;
        QSignalSpy fetched(&f, &ImageFetcher::imageFetched);
        QSignalSpy failed(&f, &ImageFetcher::fetchFailed);
        // Each fetched path gets an ImageItem, as a board would show it. m_shown keeps these items
        // until cleanup, and their files stay on disk with them; a download nobody shows is
        // removed, as aDownloadNobodyShowsIsRemoved checks.
        const QMetaObject::Connection show = connect(&f, &ImageFetcher::imageFetched, this,
            [this](const QString &path) { m_shown.push_back(std::make_unique<ImageItem>(path, QString())); });
        // The odd position (7, 9) is easy to recognise, so the signal's second argument proves the
        // position travels with the fetch. No target is given.
        f.fetchImage(url, QPointF(7, 9), nullptr);
        // The guard disconnects on every return, timeout included, so a caller's fetcher does not
        // go on adding items during later fetches.
        const auto done = qScopeGuard([show] { disconnect(show); });
        // qWaitFor keeps the event loop running, so network replies are processed while the test
        // waits, up to 10000 ms.
        if (!QTest::qWaitFor([&]() { return fetched.count() + failed.count() > 0; }, 10000))
            return { QString(), QStringLiteral("timeout") };
        Outcome outcome;
        // If both signals somehow fired, success wins; only the first emission of each spy is
        // read.
        if (!fetched.isEmpty()) {
            // imageFetched carries the stored path first and the position second.
            outcome.path = fetched.first().at(0).toString();
            if (fetched.first().at(1).toPointF() != QPointF(7, 9))
                outcome.error = QStringLiteral("position lost");
        } else {
            // fetchFailed carries its message first.
            outcome.error = failed.first().at(0).toString();
        }
        return outcome;
    }

private Q_SLOTS:
    // Runs before each test function, so no test sees files or routes left by another.
    void init()
    {
        // The fetcher writes into the temporary folder; each test gets its own.
        m_temp = std::make_unique<QTemporaryDir>();
        // The fetcher created later in the test must see this variable, so it is set here, before
        // any fetch starts.
        qputenv("TMPDIR", m_temp->path().toLocal8Bit());
        m_server = std::make_unique<LoopbackHttpServer>();
        // A server that cannot listen fails the test here rather than letting it time out later.
        QVERIFY(m_server->listen());
    }

    // Items go first, so the files they show are given up while the folder still exists. The
    // folder is removed last, after TMPDIR no longer points at it.
    void cleanup()
    {
        m_shown.clear();
        m_server.reset();
        qunsetenv("TMPDIR");
        m_temp.reset();
    }

    // Maps the reply's Content-Type to the stored file's suffix. Matching ignores case, and an
    // unknown or missing type falls back to png.
    void contentTypeChoosesExtension_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("extension");
        QTest::newRow("jpeg") << QByteArray("image/jpeg") << "jpg";
        QTest::newRow("jpg") << QByteArray("image/jpg") << "jpg";
        QTest::newRow("upper case") << QByteArray("IMAGE/JPEG") << "jpg";
        QTest::newRow("webp") << QByteArray("image/webp") << "webp";
        QTest::newRow("gif") << QByteArray("image/gif") << "gif";
        QTest::newRow("svg") << QByteArray("image/svg+xml") << "svg";
        QTest::newRow("bmp") << QByteArray("image/bmp") << "bmp";
        QTest::newRow("png") << QByteArray("image/png") << "png";
        // The body is still PNG, but a generic type gives no suffix of its own, so the png
        // fallback applies.
        QTest::newRow("octet-stream") << QByteArray("application/octet-stream") << "png";
        QTest::newRow("none") << QByteArray() << "png";
    }

    // The body is always PNG whatever the header says, so the suffix is shown to come from
    // Content-Type alone while the bytes are stored unchanged.
    void contentTypeChoosesExtension()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QString, extension);
        const QByteArray body = png(QSize(3, 2));
        m_server->route("/pic", LoopbackHttpServer::ok(contentType, body));

        const Outcome outcome = fetchOnce(m_server->url(QStringLiteral("/pic")));
        QCOMPARE(outcome.error, QString());
        const QFileInfo info(outcome.path);
        QCOMPARE(info.suffix(), extension);
        QVERIFY(info.fileName().startsWith(QLatin1String("vesk_")));
        // The file must sit directly in the temporary folder and not in a subfolder.
        QCOMPARE(info.absolutePath(), QDir(m_temp->path()).absolutePath());
        QFile file(outcome.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body);

        // One GET with the browser's user agent.
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().first().method, QByteArray("GET"));
        // Only the start of the user-agent string is checked, so the rest of that header may vary.
        QVERIFY(m_server->requests().first().headers.value("user-agent").startsWith("Mozilla/5.0 (Windows NT 10.0"));
    }

    // Each row gives a page and the path that must be fetched after it; an empty expected value
    // means no picture qualifies.
    void pageLeadsToItsPreviewPicture_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QByteArray>("expected"); // path fetched second, or empty for "No image found on page"
        // og:image wins over an earlier or later img tag.
        QTest::newRow("og:image before img")
            << QByteArray("<html><head><meta property=\"og:image\" content=\"/og.png\"></head>"
                          "<body><img src=\"/first.png\"></body></html>")
            << QByteArray("/og.png");
        QTest::newRow("img only") << QByteArray("<p><img alt=\"x\" src='/photo.jpeg'></p>")
                                  << QByteArray("/photo.jpeg");
        // With content written before property, the tag is not taken as og:image, so the img
        // fallback is used.
        QTest::newRow("content before property")
            << QByteArray("<meta content=\"/og.png\" property=\"og:image\"><img src=\"/fallback.webp\">")
            << QByteArray("/fallback.webp");
        // An img src only qualifies with a lowercase known suffix at its very end: ".PNG" and
        // "?x=1" after ".png" both fail.
        QTest::newRow("upper-case suffix") << QByteArray("<img src=\"/shout.PNG\">") << QByteArray();
        QTest::newRow("query after suffix") << QByteArray("<img src=\"/q.png?x=1\">") << QByteArray();
        QTest::newRow("no picture") << QByteArray("<html><body>hello</body></html>") << QByteArray();
    }

    // Every candidate path is routed, so only the request log shows which one the fetcher chose.
    void pageLeadsToItsPreviewPicture()
    {
        QFETCH(QByteArray, html);
        QFETCH(QByteArray, expected);
        m_server->route("/page", LoopbackHttpServer::page(html));
        for (const char *path : { "/og.png", "/first.png", "/photo.jpeg", "/fallback.webp" })
            m_server->route(path, LoopbackHttpServer::ok("image/png", png(QSize(4, 4))));

        const Outcome outcome = fetchOnce(m_server->url(QStringLiteral("/page")));
        if (expected.isEmpty()) {
            QCOMPARE(outcome.error, QStringLiteral("No image found on page"));
            // After a failure, only the page itself was requested.
            QCOMPARE(m_server->requestedPaths(), QList<QByteArray> { "/page" });
            QVERIFY(storedFiles().isEmpty());
        } else {
            QCOMPARE(outcome.error, QString());
            QCOMPARE(m_server->requestedPaths(), (QList<QByteArray> { "/page", expected }));
        }
    }

    // The relative og:image resolves against the address the redirect reached: img/cover.png on
    // /articles/story.html becomes /articles/img/cover.png, not /img/cover.png under /short.
    void relativePreviewResolvesAgainstTheRedirectedAddress()
    {
        m_server->route("/short", LoopbackHttpServer::redirect("/articles/story.html"));
        m_server->route(
            "/articles/story.html", LoopbackHttpServer::page("<meta property=\"og:image\" content=\"img/cover.png\">"));
        m_server->route("/articles/img/cover.png", LoopbackHttpServer::ok("image/png", png(QSize(5, 5))));

        const Outcome outcome = fetchOnce(m_server->url(QStringLiteral("/short")));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(m_server->requestedPaths(),
            (QList<QByteArray> { "/short", "/articles/story.html", "/articles/img/cover.png" }));
        // Reading the stored file back as a 5 x 5 image shows that the cover picture, and not the
        // page, was stored.
        QCOMPARE(QImage(outcome.path).size(), QSize(5, 5));
    }

    // An empty error column means the text comes from the reply itself, so the test only looks for
    // the reason phrase in it.
    void failuresLeaveNoFile_data()
    {
        QTest::addColumn<LoopbackHttpServer::Response>("response");
        QTest::addColumn<QString>("error");
        // A 404 with a body, so the failure comes from the status and not from an empty body.
        LoopbackHttpServer::Response missing;
        missing.status = 404;
        missing.reason = "Not Found";
        missing.body = "gone";
        QTest::newRow("404") << missing << QString(); // the reply's own text
        QTest::newRow("empty body") << LoopbackHttpServer::ok("image/png", QByteArray())
                                    << QStringLiteral("Empty data received");
        // An empty page fails with the same text as an empty picture.
        QTest::newRow("empty page") << LoopbackHttpServer::page(QByteArray()) << QStringLiteral("Empty data received");
    }

    // A failed fetch with a real target: the failure signal names the target, but the target's
    // state is left alone.
    void failuresLeaveNoFile()
    {
        QFETCH(LoopbackHttpServer::Response, response);
        QFETCH(QString, error);
        m_server->route("/x", response);

        ImageFetcher fetcher;
        QSignalSpy failed(&fetcher, &ImageFetcher::fetchFailed);
        QSignalSpy fetched(&fetcher, &ImageFetcher::imageFetched);
        // The scene owns the target and deletes it when the test function returns.
        QGraphicsScene scene;
        auto *target = new ImageItem(QString(), QString());
        target->setLoading(true);
        scene.addItem(target);
        fetcher.fetchImage(m_server->url(QStringLiteral("/x")), QPointF(), target);
        // QTRY_COMPARE keeps the event loop running until the failure arrives or the default
        // timeout passes.
        QTRY_COMPARE(failed.count(), 1);

        const QString reported = failed.first().at(0).toString();
        if (error.isEmpty())
            QVERIFY2(reported.contains(QLatin1String("Not Found")), qPrintable(reported));
        else
            QCOMPARE(reported, error);
        // The target is named so that its owner can clean up; the fetcher
        // itself leaves it as it was.
        QCOMPARE(failed.first().at(1).value<ImageItem *>(), target);
        // The target stays loading with no path; clearing it is left to whoever receives the
        // signal.
        QVERIFY(target->isLoading());
        QVERIFY(target->imagePath().isEmpty());
        QVERIFY(fetched.isEmpty());
        QVERIFY(storedFiles().isEmpty());
        // A failed fetch no longer counts as pending.
        QCOMPARE(fetcher.pendingCount(), 0);
    }

    // Two fetches on one fetcher must each fill the target they were started for, even when they
    // finish in the opposite order.
    void concurrentFetchesFillTheirOwnTargets()
    {
        // The first answer comes last: once the second has been shown.
        LoopbackHttpServer::Response slow = LoopbackHttpServer::ok("image/png", png(QSize(30, 10), Qt::blue));
        // A held response is kept back by the server until releaseHeld(), so the slow fetch cannot
        // finish first.
        slow.held = true;
        m_server->route("/slow", slow);
        m_server->route("/fast", LoopbackHttpServer::ok("image/png", png(QSize(10, 20), Qt::green)));

        ImageFetcher fetcher;
        QGraphicsScene scene;
        auto *first = new ImageItem(QString(), QString());
        auto *second = new ImageItem(QString(), QString());
        first->setLoading(true);
        second->setLoading(true);
        scene.addItem(first);
        scene.addItem(second);
        fetcher.fetchImage(m_server->url(QStringLiteral("/slow")), QPointF(), first);
        fetcher.fetchImage(m_server->url(QStringLiteral("/fast")), QPointF(), second);
        // Both fetches count as pending until each is done.
        QCOMPARE(fetcher.pendingCount(), 2);

        // The fast fetch completes while the slow one is held: the second target is filled and the
        // first is still waiting.
        QTRY_VERIFY(!second->isLoading());
        QVERIFY(first->isLoading());
        QCOMPARE(fetcher.pendingCount(), 1);
        m_server->releaseHeld();
        QTRY_VERIFY(!first->isLoading());
        QCOMPARE(first->pixmap().size(), QSize(30, 10));
        QCOMPARE(second->pixmap().size(), QSize(10, 20));
        // The distinct colours and sizes show that the pictures were not swapped between the
        // targets.
        QCOMPARE(first->pixmap().toImage().pixelColor(0, 0), QColor(Qt::blue));
        QCOMPARE(second->pixmap().toImage().pixelColor(0, 0), QColor(Qt::green));
        // Each fetch stores its own file.
        QVERIFY(first->imagePath() != second->imagePath());
        QCOMPARE(fetcher.pendingCount(), 0);
    }

    // A target deleted while its download is still running must not be touched, and nothing is
    // reported for it.
    void targetDeletedDuringTheDownloadIsLeftAlone()
    {
        LoopbackHttpServer::Response slow = LoopbackHttpServer::ok("image/png", png(QSize(8, 8)));
        // The 200 ms delay gives the test time to delete the target before the answer comes.
        slow.delayMs = 200;
        m_server->route("/slow", slow);

        ImageFetcher fetcher;
        QSignalSpy fetched(&fetcher, &ImageFetcher::imageFetched);
        QSignalSpy failed(&fetcher, &ImageFetcher::fetchFailed);
        auto *target = new ImageItem(QString(), QString());
        fetcher.fetchImage(m_server->url(QStringLiteral("/slow")), QPointF(), target);
        delete target;

        // Pending drops to zero only once the single request has finished.
        QTRY_COMPARE(fetcher.pendingCount(), 0);
        QCOMPARE(m_server->requests().size(), 1);
        // No signal fires at all for a target that no longer exists.
        QVERIFY(fetched.isEmpty());
        QVERIFY(failed.isEmpty());
        // Nobody wants the picture any more: it is not stored.
        QVERIFY(storedFiles().isEmpty());
    }

    // A route that redirects to itself must end in an error by itself, and not in this test's
    // timeout.
    void redirectLoopFails()
    {
        m_server->route("/loop", LoopbackHttpServer::redirect("/loop"));
        const Outcome outcome = fetchOnce(m_server->url(QStringLiteral("/loop")));
        QVERIFY(outcome.path.isEmpty());
        QVERIFY(!outcome.error.isEmpty());
        // "timeout" would only mean the 10 s wait ran out; any other text means the fetcher itself
        // gave up.
        QVERIFY(outcome.error != QLatin1String("timeout"));
        // Qt's redirect limit ends it long before anything runs away.
        QVERIFY(m_server->requests().size() > 1);
        QVERIFY(m_server->requests().size() <= 60);
        QVERIFY(storedFiles().isEmpty());
    }

    // A web page must not be able to copy a local file (a private key, say)
    // onto a board that is later shared.
    void onlyWebAddressesAreFetched_data()
    {
        // In each row, either the page or the redirect location is set, never both.
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("location");
        QTest::newRow("file in og:image")
            << QByteArray("<meta property=\"og:image\" content=\"file:///etc/hostname\">") << QByteArray();
        QTest::newRow("file in img") << QByteArray("<img src=\"file:///etc/secret.png\">") << QByteArray();
        QTest::newRow("data in og:image")
            << QByteArray("<meta property=\"og:image\" content=\"data:image/png;base64,iVBORw0KGgo=\">")
            << QByteArray();
        QTest::newRow("qrc in og:image") << QByteArray("<meta property=\"og:image\" content=\"qrc:/res/logo.svg\">")
                                         << QByteArray();
        QTest::newRow("ftp in og:image") << QByteArray("<meta property=\"og:image\" content=\"ftp://127.0.0.1/a.png\">")
                                         << QByteArray();
        // Redirect rows leave the page empty, so /start answers with a redirect to the non-web
        // address.
        QTest::newRow("redirect to file") << QByteArray() << QByteArray("file:///etc/hostname");
        QTest::newRow("redirect to data") << QByteArray() << QByteArray("data:image/png;base64,iVBORw0KGgo=");
    }

    void onlyWebAddressesAreFetched()
    {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, location);
        // An empty location means /start serves the page; otherwise it redirects.
        if (location.isEmpty())
            m_server->route("/start", LoopbackHttpServer::page(page));
        else
            m_server->route("/start", LoopbackHttpServer::redirect(location));

        ImageFetcher fetcher;
        QSignalSpy failed(&fetcher, &ImageFetcher::fetchFailed);
        QGraphicsScene scene;
        auto *target = new ImageItem(QString(), QString());
        target->setLoading(true);
        scene.addItem(target);
        fetcher.fetchImage(m_server->url(QStringLiteral("/start")), QPointF(), target);
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(!failed.first().at(0).toString().isEmpty());
        QVERIFY(target->isLoading());
        QVERIFY(target->imagePath().isEmpty());
        QVERIFY(storedFiles().isEmpty());
        // Only /start was requested: the non-web address found in it was never fetched, and
        // nothing was stored.
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(fetcher.pendingCount(), 0);
    }

    // Addresses refused before any request: non-web schemes, an http address without a host, and
    // an empty URL.
    void nonWebAddressFailsWithoutRequest_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/hostname"));
        QTest::newRow("qrc") << QUrl(QStringLiteral("qrc:/res/logo.svg"));
        QTest::newRow("no host") << QUrl(QStringLiteral("http:/relative"));
        QTest::newRow("empty") << QUrl();
    }

    void nonWebAddressFailsWithoutRequest()
    {
        QFETCH(QUrl, url);
        ImageFetcher fetcher;
        QSignalSpy failed(&fetcher, &ImageFetcher::fetchFailed);
        // The fetch starts with no target, as in the picture-only case.
        fetcher.fetchImage(url, QPointF(), nullptr);
        // Reported after the call has returned, like every other failure.
        QCOMPARE(failed.count(), 0);
        QTRY_COMPARE(failed.count(), 1);
        // All four rows fail with the same text, whatever the scheme.
        QCOMPARE(failed.first().at(0).toString(), QStringLiteral("Only http and https addresses can be fetched"));
        // Refused before any request reaches the server.
        QVERIFY(m_server->requests().isEmpty());
    }

    // Three pages in a chain still end in a picture; a fourth page goes past the limit.
    void pagesAreFollowedAtMostThreeTimes_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("three pages") << 3 << true;
        QTest::newRow("four pages") << 4 << false;
    }

    void pagesAreFollowedAtMostThreeTimes()
    {
        QFETCH(int, pages);
        QFETCH(bool, succeeds);
        // /p0 -> /p1 -> ... -> /p<pages-1> -> /final.png
        for (int i = 0; i < pages; ++i) {
            // With three pages, /p0 points to /p1, /p1 to /p2, and /p2 to /final.png: four
            // requests, which is pages + 1.
            const QByteArray next = i + 1 < pages ? "/p" + QByteArray::number(i + 1) : QByteArray("/final.png");
            m_server->route("/p" + QByteArray::number(i),
                LoopbackHttpServer::page("<meta property=\"og:image\" content=\"" + next + "\">"));
        }
        m_server->route("/final.png", LoopbackHttpServer::ok("image/png", png(QSize(2, 2))));

        const Outcome outcome = fetchOnce(m_server->url(QStringLiteral("/p0")));
        if (succeeds) {
            QCOMPARE(outcome.error, QString());
            QCOMPARE(m_server->requests().size(), pages + 1);
        } else {
            QCOMPARE(outcome.error, QStringLiteral("Too many pages followed"));
            // The fetch stops after MaxPageHops + 1 requests, before /final.png is ever asked for.
            QCOMPARE(m_server->requests().size(), ImageFetcher::MaxPageHops + 1);
            QVERIFY(!m_server->requestedPaths().contains("/final.png"));
            QVERIFY(storedFiles().isEmpty());
        }
    }

    // The limit applies both to a Content-Length header and to the bytes that actually arrive.
    void oversizedBodiesAreRefused_data()
    {
        QTest::addColumn<LoopbackHttpServer::Response>("response");
        QTest::addColumn<qint64>("limit");
        // Announced: refused as soon as the header arrives, at the real limit.
        LoopbackHttpServer::Response announced = LoopbackHttpServer::ok("image/png", QByteArray(1000, 'x'));
        // The header claims 300 MB while only 1000 bytes are sent, so a refusal can only come from
        // the header.
        announced.claimedLength = 300LL * 1024 * 1024;
        QTest::newRow("Content-Length over 200 MB") << announced << ImageFetcher::DefaultMaxBodyBytes;
        // Not announced: refused once more than the limit has arrived.
        LoopbackHttpServer::Response streamed = LoopbackHttpServer::ok("image/png", QByteArray(300 * 1024, 'x'));
        // Without a length header, 300 KB against a 64 KB limit can only be refused by counting
        // the bytes as they arrive.
        streamed.omitLength = true;
        QTest::newRow("body without length") << streamed << qint64(64 * 1024);
        // Pages are counted the same way as picture bodies.
        LoopbackHttpServer::Response page = LoopbackHttpServer::page(QByteArray(300 * 1024, ' '));
        page.omitLength = true;
        QTest::newRow("page without length") << page << qint64(64 * 1024);
    }

    void oversizedBodiesAreRefused()
    {
        QFETCH(LoopbackHttpServer::Response, response);
        QFETCH(qint64, limit);
        m_server->route("/big", response);
        ImageFetcher fetcher;
        // The limit must be set before the fetch, which is why this fetcher is passed to
        // fetchOnce.
        fetcher.setMaxBodyBytes(limit);
        const Outcome outcome = fetchOnce(m_server->url(QStringLiteral("/big")), &fetcher);
        QCOMPARE(outcome.error, QStringLiteral("Download too large"));
        QVERIFY(storedFiles().isEmpty());
        QCOMPARE(fetcher.pendingCount(), 0);
    }

    void onlyThePageStartIsSearched()
    {
        // The padding is exactly MaxScannedPageBytes long, so a tag placed after it lies wholly
        // beyond the part that is searched.
        const QByteArray padding(int(ImageFetcher::MaxScannedPageBytes), ' ');
        const QByteArray tag("<meta property=\"og:image\" content=\"/found.png\">");
        m_server->route("/early", LoopbackHttpServer::page(tag + padding));
        m_server->route("/late", LoopbackHttpServer::page(padding + tag));
        m_server->route("/found.png", LoopbackHttpServer::ok("image/png", png(QSize(2, 2))));

        QCOMPARE(fetchOnce(m_server->url(QStringLiteral("/early"))).error, QString());
        // The same tag placed late is not found, even though the page holds it.
        QCOMPARE(fetchOnce(m_server->url(QStringLiteral("/late"))).error, QStringLiteral("No image found on page"));
    }

    // A download stays on disk while an item shows it (a save reads its
    // bytes), copies included, and goes with the last of them.
    void aDownloadGoesWithTheLastItemShowingIt()
    {
        // A downloaded file stays while any item shows it, and is removed once none does.
        m_server->route("/pic", LoopbackHttpServer::ok("image/png", png(QSize(6, 4))));
        ImageFetcher fetcher;
        QGraphicsScene scene;
        auto *placeholder = new ImageItem(QString(), QString());
        placeholder->setLoading(true);
        scene.addItem(placeholder);
        fetcher.fetchImage(m_server->url(QStringLiteral("/pic")), QPointF(), placeholder);
        QTRY_VERIFY(!placeholder->isLoading());
        const QString path = placeholder->imagePath();
        // The only stored file is the one the placeholder shows.
        QCOMPARE(storedFiles(), QStringList { QFileInfo(path).fileName() });

        // The clone shows the same path, so deleting the original must leave the file in place.
        std::unique_ptr<ImageItem> copy(placeholder->clone());
        delete placeholder;
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(copy->imagePath(), path);

        // Showing another picture gives the download up as well.
        const QString other = m_temp->filePath(QStringLiteral("other.png"));
        {
            // The block closes the file, so its bytes are written before loadImage reads them.
            QFile file(other);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(png(QSize(2, 2)));
        }
        // The copy was the last item showing the download; once it shows another picture, the
        // download is removed.
        copy->loadImage(other, QString());
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QFileInfo::exists(other)); // a file of the user's is never removed
        copy.reset();
        QVERIFY(QFileInfo::exists(other));
    }

    // The downloaded picture is decoded on the thread pool, in its turn: the
    // placeholder pulses on while the window keeps running.
    void aDownloadIsDecodedOffTheGuiThread()
    {
        m_server->route("/pic", LoopbackHttpServer::ok("image/png", png(QSize(12, 8), Qt::red)));
        ImageFetcher fetcher;
        QGraphicsScene scene;
        auto *placeholder = new ImageItem(QString(), QString());
        placeholder->setLoading(true);
        scene.addItem(placeholder);
        // While the hold lasts, the stored download waits in the decode queue instead of being
        // decoded.
        Fixture::DecodeBudgetHold hold;
        fetcher.fetchImage(m_server->url(QStringLiteral("/pic")), QPointF(), placeholder);
        // Downloaded and stored, then waiting for the budget.
        QTRY_COMPARE(storedFiles().size(), 1);
        // The picture was stored and then queued, and the placeholder stays loading meanwhile.
        QTRY_COMPARE(DecodeQueue::instance().waiting(), 1);
        QVERIFY(placeholder->isLoading());
        // A fetch counts as pending until its picture is decoded, not only until its download
        // ends.
        QCOMPARE(fetcher.pendingCount(), 1);

        hold.release();
        QTRY_VERIFY(!placeholder->isLoading());
        QCOMPARE(placeholder->pixmap().size(), QSize(12, 8));
        // The pixel colour shows that the fetched picture, not an error picture, reached the
        // placeholder.
        QCOMPARE(placeholder->pixmap().toImage().pixelColor(1, 1), QColor(Qt::red));
        QCOMPARE(fetcher.pendingCount(), 0);
        // The placeholder shows the download: it stays.
        QCOMPARE(storedFiles().size(), 1);
    }

    // A picture fetched for nobody is not kept.
    void aDownloadNobodyShowsIsRemoved()
    {
        m_server->route("/pic", LoopbackHttpServer::ok("image/png", png(QSize(6, 4))));
        ImageFetcher fetcher;
        QSignalSpy fetched(&fetcher, &ImageFetcher::imageFetched);
        // With no target and no item connected, nobody shows the picture.
        fetcher.fetchImage(m_server->url(QStringLiteral("/pic")), QPointF(), nullptr);
        QTRY_COMPARE(fetched.count(), 1);
        // The path was reported, but the file is already gone by the time the signal is checked.
        QVERIFY(!QFileInfo::exists(fetched.first().first().toString()));
        QVERIFY(storedFiles().isEmpty());
    }

    void undecodablePictureReachesTheTargetsErrorPicture()
    {
        // The server claims a PNG, but the body cannot be decoded.
        m_server->route("/broken", LoopbackHttpServer::ok("image/png", QByteArray("this is no picture")));
        ImageFetcher fetcher;
        QGraphicsScene scene;
        auto *target = new ImageItem(QString(), QString());
        target->setLoading(true);
        scene.addItem(target);
        fetcher.fetchImage(m_server->url(QStringLiteral("/broken")), QPointF(), target);
        QTRY_VERIFY(!target->isLoading());
        // The suffix still comes from Content-Type, and the file stays on disk because the target
        // shows it.
        QVERIFY(target->imagePath().endsWith(QLatin1String(".png")));
        // The pixmap is not null even though decoding failed, so the target shows a picture of its
        // own rather than nothing.
        QVERIFY(!target->pixmap().isNull());
        QCOMPARE(storedFiles().size(), 1);
    }
};

VESK_TEST_MAIN(TestImageFetcher)
#include "tst_ImageFetcher.moc"
