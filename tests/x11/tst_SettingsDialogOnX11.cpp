// SPDX-License-Identifier: MIT
// The settings dialog on a real X display, as its fonts and style sheets lay
// it out there, at 100% and at 200% (Qt's scale factor; that row runs in a
// copy of this test program started with it).
#include "X11Display.h"

#include "BoardFixture.h"
#include "VeskTest.h"

#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"
#include "ui/panels/SettingsDialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWindow>

namespace {

constexpr int IdentityPage = 4;

// The room the field's style leaves for its text (inside its border and
// padding), in the field's own pixels.
QRect textRoom(QLineEdit *field)
{
    QStyleOptionFrame option;
    option.initFrom(field);
    option.rect = field->rect();
    option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
    return field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
}

// What of the page a user cannot read whole: text fields whose room holds
// less than a line of their font, wrapped texts given less height than
// their lines need, and widgets that lie over one another.
QStringList cutOnPage(QWidget *page)
{
    QStringList cut;
    const QList<QLineEdit *> fields = page->findChildren<QLineEdit *>();
    for (QLineEdit *field : fields) {
        const QRect room = textRoom(field);
        if (room.height() < field->fontMetrics().height() || !field->rect().contains(room))
            cut.append(QStringLiteral("field \"%1\": text %2 px high in a field of %3 px")
                           .arg(field->text())
                           .arg(room.height())
                           .arg(field->height()));
    }
    const QList<QGroupBox *> groups = page->findChildren<QGroupBox *>();
    for (QGroupBox *group : groups) {
        const QList<QWidget *> parts = group->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget *part : parts) {
            const auto *label = qobject_cast<QLabel *>(part);
            if (label && label->wordWrap() && label->height() < label->heightForWidth(label->width()))
                cut.append(QStringLiteral("label \"%1\": %2 px high for %3 px of text")
                               .arg(label->text().left(20))
                               .arg(label->height())
                               .arg(label->heightForWidth(label->width())));
            if (!group->contentsRect().contains(part->geometry()))
                cut.append(QStringLiteral("%1 reaches out of its group").arg(part->metaObject()->className()));
            for (QWidget *other : parts) {
                if (other != part && part < other && part->isVisible() && other->isVisible()
                    && part->geometry().intersects(other->geometry()))
                    cut.append(QStringLiteral("%1 and %2 lie over one another")
                                   .arg(part->metaObject()->className(), other->metaObject()->className()));
            }
        }
    }
    return cut;
}

} // namespace

class TestSettingsDialogOnX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(X11Display::chosen);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        Fixture::useDeviceId(QStringLiteral("VESK-ADTS-XSET-AAA2"));
        IdentityManager::instance()->initialize();
        IdentityManager::instance()->setUsername(QStringLiteral("Grace Hopper"));
    }

    // The Identity page as it first shows, in both looks: the device id and
    // the display name show their letters whole, the note below them all of
    // its lines, nothing over anything else.
    void identityPageShowsItsTextWhole_data()
    {
        QTest::addColumn<QByteArray>("scale");
        QTest::addColumn<bool>("dark");
        for (const QByteArray &scale : { QByteArrayLiteral("1"), QByteArrayLiteral("2") }) {
            for (const bool dark : { true, false }) {
                const QByteArray row = scale + "00%, " + (dark ? "dark" : "light");
                QTest::newRow(row.constData()) << scale << dark;
            }
        }
    }

    void identityPageShowsItsTextWhole()
    {
        QFETCH(QByteArray, scale);
        QFETCH(bool, dark);
        const QByteArray running = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qgetenv("QT_SCALE_FACTOR") : "1";
        if (running != scale) {
            // Qt takes its scale when the program starts: this row runs in a copy.
            QProcess copy;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
            copy.setProcessEnvironment(environment);
            copy.setProcessChannelMode(QProcess::MergedChannels);
            copy.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("identityPageShowsItsTextWhole:%1")
                        .arg(QString::fromLatin1(QTest::currentDataTag())) });
            QVERIFY(copy.waitForFinished(-1));
            QVERIFY2(copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0, copy.readAll().constData());
            return;
        }

        SettingsManager::instance()->setDarkMode(dark);
        SettingsDialog dialog;
        dialog.sidebar()->setCurrentRow(IdentityPage);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, VeskTest::TryTimeoutMs));
        QCOMPARE(dialog.windowHandle()->devicePixelRatio(), scale.toDouble());
        QWidget *page = dialog.deviceIdEdit()->parentWidget()->parentWidget();
        QVERIFY(page->isVisible());
        const QStringList cut = cutOnPage(page);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String("; "))));
    }
};

VESK_TEST_MAIN(TestSettingsDialogOnX11)
#include "tst_SettingsDialogOnX11.moc"
