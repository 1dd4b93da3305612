// SPDX-License-Identifier: MIT
#include "BoardFixture.h"
#include "ModalDriver.h"
#include "ScriptedPrompts.h"
#include "VeskTest.h"

#include "RecordingThumbnailButtonBar.h"
#include "WindowTestSupport.h"
#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/PaletteItem.h"
#include "menus/ContextMenuManager.h"
#include "ui/MainWindow.h"
#include "ui/ShortcutNotification.h"
#include "ui/panels/DrawingToolbar.h"
#include "ui/panels/ExportDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImageReader>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

// The item actions where the window takes part: its stacking shortcuts, the
// export dialog in front of the board, and the drawing colour a palette
// shows on the drawing toolbar.
class TestItemActionsWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    CanvasScene *m_scene = nullptr;

    ImageItem *addImage(int seed, qreal z)
    {
        auto *image = new ImageItem(QPixmap::fromImage(Fixture::noiseImage(seed)));
        m_scene->addItem(image);
        image->setZValue(z);
        image->setPos(40 * seed, 0);
        return image;
    }

private Q_SLOTS:
    void initTestCase()
    {
        Fixture::useDeviceId(QStringLiteral("VESK-ADTS-ACTS-AAA2"));
        // No first-run welcome comes up in the middle of a test, however
        // long the window takes to show.
        WindowTestSupport::nameTheUser();
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        m_prompts = std::make_unique<ScriptedPrompts>();
        m_window = std::make_unique<MainWindow>(nullptr, new RecordingThumbnailButtonBar);
        m_scene = m_window->scene();
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    void cleanup()
    {
        m_scene->setModified(false);
        m_window.reset();
        m_prompts.reset();
    }

    // The four window keys move the selection in the stacking order.
    void stackingShortcuts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QList<qreal>>("z"); // of the low, middle and high image afterwards
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("Ctrl+Shift+] to front")
            << int(Qt::Key_BracketRight) << int(ctrl | Qt::ShiftModifier) << QList<qreal> { 898, 900, 899 };
        QTest::newRow("Ctrl+Shift+[ to back")
            << int(Qt::Key_BracketLeft) << int(ctrl | Qt::ShiftModifier) << QList<qreal> { 899, 898, 900 };
        QTest::newRow("Ctrl+] forward") << int(Qt::Key_BracketRight) << ctrl << QList<qreal> { 898, 900, 899 };
        QTest::newRow("Ctrl+[ backward") << int(Qt::Key_BracketLeft) << ctrl << QList<qreal> { 899, 898, 900 };
    }

    void stackingShortcuts()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QList<qreal>, z);
        ImageItem *low = addImage(1, 898);
        ImageItem *middle = addImage(2, 899);
        ImageItem *high = addImage(3, 900);
        middle->setSelected(true);
        m_window->view()->setFocus();

        QTest::keyClick(m_window->view(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE((QList<qreal> { low->zValue(), middle->zValue(), high->zValue() }), z);
        QCOMPARE(m_scene->selectedItems(), QList<QGraphicsItem *> { middle });
    }

    // "Export All Images..." through the window: the dialog in front of the
    // board, then the folder prompt, then the files and the notification.
    void exportThroughTheWindow()
    {
        QTemporaryDir dir;
        addImage(1, 899);
        addImage(2, 900);
        m_prompts->paths.append(dir.path());
        QPointer<QWidget> dialogParent;
        ModalDriver driver([&dialogParent](QWidget *modal) {
            auto *dialog = qobject_cast<ExportDialog *>(modal);
            if (!dialog)
                return;
            dialogParent = dialog->parentWidget();
            for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
                box->setChecked(false);
            dialog->findChild<QLineEdit *>()->setText(QStringLiteral("Board"));
            auto *formats = dialog->findChild<QComboBox *>();
            formats->setCurrentIndex(formats->findText(QStringLiteral("BMP")));
            for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                if (button->text() == QStringLiteral("Next: Select Folder..."))
                    button->click();
            }
        });

        m_scene->contextMenuManager()->exportImages(false);
        QCOMPARE(dialogParent.data(), static_cast<QWidget *>(m_window->view()));
        QCOMPARE(m_prompts->kinds(), QStringList { "folder" });
        QCOMPARE(m_prompts->asked.first().caption, QStringLiteral("Select Export Directory"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList { "Board_001.bmp", "Board_002.bmp" }));
        QCOMPARE(QImageReader(dir.filePath("Board_001.bmp")).read().convertToFormat(QImage::Format_RGB32),
            Fixture::noiseImage(2));
        QCOMPARE(m_window->view()->shortcutNotification()->message(), QStringLiteral("Exported 2 images"));
    }

    // A swatch of a generated palette becomes the pen colour and shows on
    // the drawing toolbar's colour button.
    void paletteColourReachesTheToolbar()
    {
        ImageItem *image = addImage(1, 900);
        m_scene->contextMenuManager()->generateColorPalette(image);
        PaletteItem *palette = nullptr;
        for (QGraphicsItem *child : image->childItems()) {
            if (child->type() == ItemType::Palette)
                palette = static_cast<PaletteItem *>(child);
        }
        QVERIFY(palette);
        Q_EMIT palette->colorClicked(QColor(12, 34, 56));
        QCOMPARE(m_scene->penColor(), QColor(12, 34, 56));
        QCOMPARE(m_window->view()->drawingToolbar()->currentColor(), QColor(12, 34, 56));
    }
};

VESK_TEST_MAIN(TestItemActionsWindow)
#include "tst_ItemActionsWindow.moc"
