// SPDX-License-Identifier: MIT
#include "ModalDriver.h"
#include "VeskTest.h"

#include "menus/ImageExporter.h"
#include "ui/panels/ExportDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QCheckBox *checkBox(const ExportDialog &dialog, const QString &text)
{
    const QList<QCheckBox *> boxes = dialog.findChildren<QCheckBox *>();
    for (QCheckBox *box : boxes) {
        if (box->text() == text)
            return box;
    }
    return nullptr;
}

QPushButton *button(const QWidget &dialog, const QString &text)
{
    const QList<QPushButton *> buttons = dialog.findChildren<QPushButton *>();
    for (QPushButton *b : buttons) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

} // namespace

class TestExportDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every export starts with original names and formats; the format list
    // offers what can be written, in its fixed order.
    void defaults()
    {
        ExportDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Export Assets"));
        QCOMPARE(dialog.minimumWidth(), 350);
        QVERIFY(dialog.useOriginalFilenames());
        QVERIFY(dialog.keepOriginalFormat());
        QCOMPARE(dialog.prefix(), QString());
        QCOMPARE(dialog.format(), QStringLiteral("png"));
        auto *prefix = dialog.findChild<QLineEdit *>();
        auto *formats = dialog.findChild<QComboBox *>();
        QVERIFY(prefix && formats);
        QVERIFY(!prefix->isEnabled());
        QVERIFY(!formats->isEnabled());
        QCOMPARE(prefix->placeholderText(), QStringLiteral("Custom prefix (e.g. Vacation)"));
        QVERIFY(button(dialog, QStringLiteral("Cancel")));
        QVERIFY(button(dialog, QStringLiteral("Next: Select Folder..."))->isEnabled());

        QStringList offered;
        for (int i = 0; i < formats->count(); ++i)
            offered.append(formats->itemText(i));
        QStringList expected;
        for (const char *name : { "PNG", "JPG", "TIFF", "GIF", "BMP" }) {
            if (ImageExporter::canWrite(QString::fromLatin1(name)))
                expected.append(QString::fromLatin1(name));
        }
        QCOMPARE(offered, expected);
        // This system's Qt writes these; it has no GIF writer.
        QVERIFY(offered.contains(QStringLiteral("PNG")) && offered.contains(QStringLiteral("JPG")));
        QCOMPARE(offered.contains(QStringLiteral("GIF")), ImageExporter::canWrite(QStringLiteral("GIF")));

        const ExportOptions options = dialog.options();
        QVERIFY(options.useOriginalFilenames && options.keepOriginalFormat);
        QCOMPARE(options.format, QStringLiteral("png"));
    }

    // The boxes switch their fields; the prefix keeps its text when its box is
    // checked again and comes back trimmed; formats come in lower case.
    void choices()
    {
        ExportDialog dialog;
        auto *prefix = dialog.findChild<QLineEdit *>();
        auto *formats = dialog.findChild<QComboBox *>();
        QCheckBox *names = checkBox(dialog, QStringLiteral("Use Original Filenames"));
        QCheckBox *keep = checkBox(dialog, QStringLiteral("Keep Original Format"));
        QVERIFY(names && keep);

        names->setChecked(false);
        QVERIFY(prefix->isEnabled());
        prefix->setText(QStringLiteral("  Vacation  "));
        QCOMPARE(dialog.prefix(), QStringLiteral("Vacation"));
        names->setChecked(true);
        QVERIFY(!prefix->isEnabled());
        QCOMPARE(dialog.prefix(), QStringLiteral("Vacation"));
        prefix->setText(QStringLiteral("   "));
        QCOMPARE(dialog.prefix(), QString());

        keep->setChecked(false);
        QVERIFY(formats->isEnabled());
        for (int i = 0; i < formats->count(); ++i) {
            formats->setCurrentIndex(i);
            QCOMPARE(dialog.format(), formats->itemText(i).toLower());
            QVERIFY(ImageExporter::canWrite(dialog.format()));
        }
        keep->setChecked(true);
        QVERIFY(!formats->isEnabled());
        QVERIFY(dialog.keepOriginalFormat());
        QVERIFY(dialog.useOriginalFilenames());
    }

    // A prefix that cannot start a file name is pointed out (the dialog
    // grows for the message) and holds the confirm button back until it is
    // mended.
    void unusablePrefix()
    {
        ExportDialog dialog;
        dialog.show();
        auto *prefix = dialog.findChild<QLineEdit *>();
        QPushButton *next = button(dialog, QStringLiteral("Next: Select Folder..."));
        checkBox(dialog, QStringLiteral("Use Original Filenames"))->setChecked(false);
        QLabel *problem = nullptr;
        for (QLabel *label : dialog.findChildren<QLabel *>()) {
            if (label->text().startsWith(QStringLiteral("A prefix cannot")))
                problem = label;
        }
        QVERIFY(problem);
        QVERIFY(!problem->isVisible());

        prefix->setText(QStringLiteral("../elsewhere"));
        QVERIFY(!next->isEnabled());
        QVERIFY(problem->isVisible());
        // The dialog grows for the message: every field below it still
        // shows whole, without scrolling.
        QCheckBox *keepFormat = checkBox(dialog, QStringLiteral("Keep Original Format"));
        QTRY_COMPARE(keepFormat->visibleRegion().boundingRect(), keepFormat->rect());
        QTRY_COMPARE(problem->visibleRegion().boundingRect(), problem->rect());
        prefix->setText(QStringLiteral("elsewhere"));
        QVERIFY(next->isEnabled());
        QVERIFY(!problem->isVisible());
    }

    // exec gives 1 for "Next: Select Folder..." and 0 for Cancel and Escape;
    // the answers can be read afterwards.
    void answers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("next") << "Next: Select Folder..." << 1;
        QTest::newRow("cancel") << "Cancel" << 0;
        QTest::newRow("escape") << "" << 0;
    }

    void answers()
    {
        QFETCH(QString, how);
        QFETCH(int, result);
        ExportDialog dialog;
        ModalDriver driver([&how](QWidget *modal) {
            modal->findChild<QLineEdit *>()->setText(QStringLiteral("Trip"));
            if (how.isEmpty())
                QTest::keyClick(modal, Qt::Key_Escape);
            else
                button(*modal, how)->click();
        });
        QCOMPARE(dialog.exec(), result);
        QCOMPARE(dialog.prefix(), QStringLiteral("Trip"));
    }
};

VESK_TEST_MAIN(TestExportDialog)
#include "tst_ExportDialog.moc"
