// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "ui/TimedToolTipFilter.h"
#include "ui/panels/DrawingToolbar.h"
#include "ui/panels/ModernToolButton.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

namespace {

// Every signal of the toolbar as one ordered log, as the scene would hear it.
class Recorder
{
public:
    // Entries accumulate in emission order across all eight signals, so a test can check both
    // which signals fired and their relative order by comparing this list to an expected one.
    QStringList log;

    // The toolbar is the context object of every connection, so the lambdas stop being called once
    // the toolbar is destroyed in cleanup.
    explicit Recorder(DrawingToolbar *toolbar)
    {
        // The colour is logged as #AARRGGBB with alpha first, so a half-transparent colour keeps
        // its alpha in the text, e.g. QColor(0, 128, 255, 128) logs as color(#800080ff).
        QObject::connect(toolbar, &DrawingToolbar::colorChanged, toolbar,
            [this](const QColor &c) { log << QStringLiteral("color(%1)").arg(c.name(QColor::HexArgb)); });
        // QString::arg(double) uses its shortest general format, so a width of 200.0 logs as
        // width(200), which lets the expected lists be written without decimals.
        QObject::connect(toolbar, &DrawingToolbar::widthChanged, toolbar,
            [this](double w) { log << QStringLiteral("width(%1)").arg(w); });
        QObject::connect(toolbar, &DrawingToolbar::smoothChanged, toolbar,
            [this](int s) { log << QStringLiteral("smooth(%1)").arg(s); });
        QObject::connect(
            toolbar, &DrawingToolbar::colorRequested, toolbar, [this] { log << QStringLiteral("colorRequested"); });
        // Booleans are spelled out as true or false so the logs compare directly with the string
        // lists in toolSwitching_data.
        QObject::connect(toolbar, &DrawingToolbar::eraserToggled, toolbar,
            [this](bool on) { log << QStringLiteral("eraser(%1)").arg(on ? "true" : "false"); });
        QObject::connect(toolbar, &DrawingToolbar::arrowToggled, toolbar,
            [this](bool on) { log << QStringLiteral("arrow(%1)").arg(on ? "true" : "false"); });
        QObject::connect(toolbar, &DrawingToolbar::shapeChanged, toolbar,
            [this](int shape) { log << QStringLiteral("shape(%1)").arg(shape); });
        QObject::connect(toolbar, &DrawingToolbar::fillToggled, toolbar,
            [this](bool on) { log << QStringLiteral("fill(%1)").arg(on ? "true" : "false"); });
    }
};

// This order fixes the order of names returned by lit(), the kinds list in the first test and the
// left-to-right tool order checked in the layout test.
const QStringList ToolNames { QStringLiteral("pencil"), QStringLiteral("eraser"), QStringLiteral("arrow"),
    QStringLiteral("line"), QStringLiteral("rect"), QStringLiteral("ellipse"), QStringLiteral("fill") };

} // namespace

class TestDrawingToolbar : public QObject
{
    Q_OBJECT

private:
    // Owns the top-level widget; the toolbar is its child, so resetting this in cleanup also
    // deletes the toolbar.
    std::unique_ptr<QWidget> m_view;
    // Non-owning; points into m_view and is only valid between init and cleanup.
    DrawingToolbar *m_toolbar = nullptr;

    // Returns the first QPushButton descendant whose tooltip matches exactly, or nullptr when none
    // does; the tool buttons are found this way too.
    QPushButton *withTip(const QString &tip) const
    {
        const auto buttons = m_toolbar->findChildren<QPushButton *>();
        for (QPushButton *b : buttons) {
            if (b->toolTip() == tip)
                return b;
        }
        return nullptr;
    }

    // Sliders have no visible text, so they are told apart by tooltip; returns nullptr when no
    // slider carries the tooltip.
    QSlider *slider(const QString &tip) const
    {
        const auto sliders = m_toolbar->findChildren<QSlider *>();
        for (QSlider *s : sliders) {
            if (s->toolTip() == tip)
                return s;
        }
        return nullptr;
    }

    // Short names map to the tooltips the toolbar sets, so tests can say "rect" instead of the
    // full tooltip text.
    ModernToolButton *tool(const QString &name) const
    {
        static const QHash<QString, QString> tips {
            { QStringLiteral("pencil"), QStringLiteral("Pencil Tool (D)") },
            { QStringLiteral("eraser"), QStringLiteral("Eraser Tool (E)") },
            { QStringLiteral("arrow"), QStringLiteral("Arrow Tool (A)") },
            { QStringLiteral("line"), QStringLiteral("Straight Line (Hold Shift to Snap)") },
            { QStringLiteral("rect"), QStringLiteral("Rectangle Tool") },
            { QStringLiteral("ellipse"), QStringLiteral("Ellipse Tool") },
            { QStringLiteral("fill"), QStringLiteral("Toggle Fill (Rectangle/Ellipse)") },
        };
        // dynamic_cast yields nullptr when the matched button is not a ModernToolButton, which the
        // first test catches with QVERIFY2 for each name.
        return dynamic_cast<ModernToolButton *>(withTip(tips.value(name)));
    }

    // Lists checked tools in ToolNames order, so an expected list must follow that order, e.g.
    // {"rect", "fill"} rather than {"fill", "rect"}; it dereferences tool(name) for all seven
    // names, as the first test verifies they exist.
    QStringList lit() const
    {
        QStringList names;
        for (const QString &name : ToolNames) {
            if (tool(name)->isChecked())
                names << name;
        }
        return names;
    }

    // "click:" is six characters, so "click:rect" clicks the button named by mid(6), i.e. "rect";
    // any other action is invoked by name with no arguments, such as "setPencilMode", and QVERIFY
    // fails the test if the toolbar has no such invokable method.
    void perform(const QString &action)
    {
        if (action.startsWith(QLatin1String("click:")))
            QTest::mouseClick(tool(action.mid(6)), Qt::LeftButton);
        else
            QVERIFY(QMetaObject::invokeMethod(m_toolbar, action.toLatin1().constData()));
    }

private Q_SLOTS:
    // Runs before each test function and each data row, so every case starts from a freshly built
    // toolbar in its initial state.
    void init()
    {
        m_view = std::make_unique<QWidget>();
        // The parent is made wide enough for the whole toolbar row, so geometry checks and clicks
        // land on visible widgets.
        m_view->resize(1000, 600);
        m_toolbar = new DrawingToolbar(m_view.get());
        m_view->show();
        // Waiting for exposure makes layouts and mouse clicks act on a shown window rather than on
        // unpolished widgets.
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    }

    void cleanup() { m_view.reset(); }

    void startsRedWidthThreeSmoothingFiftyWithThePencil()
    {
        QCOMPARE(m_toolbar->currentColor(), QColor(Qt::red));
        QPushButton *color = withTip(QStringLiteral("Pick Color"));
        QVERIFY(color);
        // A 22 x 22 button with an 11px border radius (half its side) draws as a circle filled
        // with the current colour.
        QCOMPARE(color->size(), QSize(22, 22));
        QCOMPARE(color->styleSheet(),
            QStringLiteral("QPushButton { background-color: #ff0000; border-radius: 11px; border: 2px solid "
                           "rgba(255,255,255,0.2); }QPushButton:hover { border: 2px solid white; }"));

        QSlider *width = slider(QStringLiteral("Stroke Width"));
        QSlider *smooth = slider(QStringLiteral("Line Smoothing"));
        QVERIFY(width && smooth);
        QCOMPARE(width->value(), 3);
        QCOMPARE(width->minimum(), 1);
        QCOMPARE(width->maximum(), 200);
        QCOMPARE(smooth->value(), 50);
        // Smoothing has the same upper bound as width but starts at its own minimum of 50, which
        // slidersClampAndReportChanges relies on.
        QCOMPARE(smooth->minimum(), 50);
        QCOMPARE(smooth->maximum(), 200);

        QCOMPARE(lit(), QStringList { QStringLiteral("pencil") });
        // Button kinds follow ToolNames order and are not the shape numbers sent by shapeChanged:
        // line has kind 5 but sends shape(1), rect kind 3 sends shape(2), ellipse kind 4 sends
        // shape(3).
        const QList<int> kinds { 0, 1, 2, 5, 3, 4, 6 };
        for (int i = 0; i < ToolNames.size(); ++i) {
            ModernToolButton *button = tool(ToolNames.at(i));
            QVERIFY2(button, qPrintable(ToolNames.at(i)));
            QCOMPARE(button->kind(), kinds.at(i));
            QVERIFY(button->isCheckable());
            QCOMPARE(button->size(), QSize(26, 26));
            QVERIFY(button->findChild<TimedToolTipFilter *>());
        }
        QVERIFY(color->findChild<TimedToolTipFilter *>());
        QVERIFY(width->findChild<TimedToolTipFilter *>());
        QVERIFY(smooth->findChild<TimedToolTipFilter *>());
        QVERIFY(tool(QStringLiteral("fill"))->styleSheet().contains(QLatin1String("#4CAF50")));

        // Nothing from construction reaches a later listener; hiding and
        // showing (draw mode off and on) neither resets nor re-sends anything.
        Recorder recorder(m_toolbar);
        // The recorder is attached before the queued events are flushed, so any deferred emission
        // left over from construction would appear in the log.
        QCoreApplication::processEvents();
        m_toolbar->hide();
        m_toolbar->show();
        QCoreApplication::processEvents();
        QCOMPARE(recorder.log, QStringList());
    }

    void laidOutInOneRowOfFixedHeight()
    {
        m_toolbar->adjustSize();
        // Height is fixed at 38 after adjustSize, and the width follows the size hint, so the row
        // decides the toolbar width.
        QCOMPARE(m_toolbar->height(), 38);
        QCOMPARE(m_toolbar->width(), m_toolbar->sizeHint().width());

        // Expected left-to-right order: colour button, the first QFrame child, "Size", width
        // slider, "Smoothing:", smoothing slider, then the seven tools.
        QList<QWidget *> row { withTip(QStringLiteral("Pick Color")), m_toolbar->findChild<QFrame *>() };
        const auto labels = m_toolbar->findChildren<QLabel *>();
        QCOMPARE(labels.size(), 2);
        QCOMPARE(labels.at(0)->text(), QStringLiteral("Size"));
        QCOMPARE(labels.at(1)->text(), QStringLiteral("Smoothing:"));
        row << labels.at(0) << slider(QStringLiteral("Stroke Width")) << labels.at(1)
            << slider(QStringLiteral("Line Smoothing"));
        for (const QString &name : ToolNames)
            row << tool(name);

        // Both outer margins are 10; geometry().right() is x + width - 1, hence the extra - 1 on
        // the right side.
        QCOMPARE(row.first()->x(), 10);
        QCOMPARE(row.last()->geometry().right(), m_toolbar->width() - 1 - 10);
        for (int i = 1; i < row.size(); ++i)
            QCOMPARE(row.at(i)->x() - row.at(i - 1)->geometry().right() - 1, 8);
        for (QWidget *widget : std::as_const(row))
            QVERIFY(qAbs(widget->geometry().center().y() - 19) <= 1);
        QCOMPARE(slider(QStringLiteral("Stroke Width"))->width(), 75);
        QCOMPARE(slider(QStringLiteral("Line Smoothing"))->width(), 75);
    }

    // setup steps run before the recorder is attached, so "emitted" holds only the signals caused
    // by "action", in order; "lit" is the set of checked tools afterwards.
    void toolSwitching_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("lit");
        QTest::addColumn<QStringList>("emitted");

        // Any switch back to freehand drawing sends eraser off, arrow off and shape 0, in that
        // order.
        const QStringList freehand { "eraser(false)", "arrow(false)", "shape(0)" };
        // clang-format off
        QTest::newRow("lit pencil clicked: nothing lit, still freehand")
            << QStringList {} << "click:pencil" << QStringList {} << freehand;
        QTest::newRow("pencil after eraser")
            << QStringList { "click:eraser" } << "click:pencil" << QStringList { "pencil" } << freehand;
        QTest::newRow("eraser over rectangle")
            << QStringList { "click:rect" } << "click:eraser" << QStringList { "eraser" }
            << QStringList { "arrow(false)", "shape(0)", "eraser(true)" };
        // Turning the eraser off sends only eraser(false) and no shape reset; the arrow behaves
        // the same way.
        QTest::newRow("eraser off")
            << QStringList { "click:eraser" } << "click:eraser" << QStringList {} << QStringList { "eraser(false)" };
        QTest::newRow("arrow")
            << QStringList {} << "click:arrow" << QStringList { "arrow" }
            << QStringList { "eraser(false)", "shape(0)", "arrow(true)" };
        QTest::newRow("arrow off")
            << QStringList { "click:arrow" } << "click:arrow" << QStringList {} << QStringList { "arrow(false)" };
        QTest::newRow("straight line")
            << QStringList {} << "click:line" << QStringList { "line" }
            << QStringList { "eraser(false)", "arrow(false)", "shape(1)" };
        QTest::newRow("rectangle over eraser")
            << QStringList { "click:eraser" } << "click:rect" << QStringList { "rect" }
            << QStringList { "eraser(false)", "arrow(false)", "shape(2)" };
        QTest::newRow("ellipse")
            << QStringList {} << "click:ellipse" << QStringList { "ellipse" }
            << QStringList { "eraser(false)", "arrow(false)", "shape(3)" };
        // Unlike eraser and arrow, unchecking a shape tool emits nothing at all.
        QTest::newRow("ellipse off sends nothing")
            << QStringList { "click:ellipse" } << "click:ellipse" << QStringList {} << QStringList {};
        QTest::newRow("fill keeps the tool")
            << QStringList { "click:rect" } << "click:fill" << QStringList { "rect", "fill" }
            << QStringList { "fill(true)" };
        // Fill is independent of the drawing tool: toggling it on and off leaves the initially
        // checked pencil checked.
        QTest::newRow("fill off")
            << QStringList { "click:fill" } << "click:fill" << QStringList { "pencil" } << QStringList { "fill(false)" };
        QTest::newRow("a tool keeps fill")
            << QStringList { "click:fill" } << "click:ellipse" << QStringList { "ellipse", "fill" }
            << QStringList { "eraser(false)", "arrow(false)", "shape(3)" };
        QTest::newRow("setPencilMode over eraser")
            << QStringList { "click:eraser" } << "setPencilMode" << QStringList { "pencil" } << freehand;
        QTest::newRow("setPencilMode with pencil lit")
            << QStringList {} << "setPencilMode" << QStringList { "pencil" } << freehand;
        QTest::newRow("setPencilMode keeps fill")
            << QStringList { "click:fill", "click:line" } << "setPencilMode" << QStringList { "pencil", "fill" }
            << freehand;
        // setEraserMode sends arrow(false) twice before shape(0) and eraser(true), even when the
        // arrow was not on.
        QTest::newRow("setEraserMode from pencil")
            << QStringList {} << "setEraserMode" << QStringList { "eraser" }
            << QStringList { "arrow(false)", "arrow(false)", "shape(0)", "eraser(true)" };
        QTest::newRow("setEraserMode over arrow")
            << QStringList { "click:arrow" } << "setEraserMode" << QStringList { "eraser" }
            << QStringList { "arrow(false)", "arrow(false)", "shape(0)", "eraser(true)" };
        // With the eraser already checked, setEraserMode sends just one arrow(false) and nothing
        // else.
        QTest::newRow("setEraserMode with eraser lit")
            << QStringList { "click:eraser" } << "setEraserMode" << QStringList { "eraser" }
            << QStringList { "arrow(false)" };
        // setArrowMode mirrors setEraserMode, with eraser(false) sent twice before shape(0) and
        // arrow(true).
        QTest::newRow("setArrowMode from ellipse")
            << QStringList { "click:ellipse" } << "setArrowMode" << QStringList { "arrow" }
            << QStringList { "eraser(false)", "eraser(false)", "shape(0)", "arrow(true)" };
        QTest::newRow("setArrowMode with arrow lit")
            << QStringList { "click:arrow" } << "setArrowMode" << QStringList { "arrow" }
            << QStringList { "eraser(false)" };
        // clang-format on
    }

    void toolSwitching()
    {
        QFETCH(QStringList, setup);
        QFETCH(QString, action);
        QFETCH(QStringList, lit);
        QFETCH(QStringList, emitted);

        for (const QString &step : std::as_const(setup))
            perform(step);
        Recorder recorder(m_toolbar);
        perform(action);
        // this-> picks the member function, since the fetched local named lit hides it.
        QCOMPARE(this->lit(), lit);
        QCOMPARE(recorder.log, emitted);
    }

    void slidersClampAndReportChanges()
    {
        // Steps are relative and clamped to the slider ranges, and only real changes emit: width 3
        // + 500 clamps to 200, + 0 sends nothing, - 7 gives 193, - 500 clamps to 1; smoothing 50 -
        // 10 stays at 50 and sends nothing, + 30 gives 80, + 500 clamps to 200.
        Recorder recorder(m_toolbar);
        m_toolbar->adjustBrushSize(500);
        m_toolbar->adjustBrushSize(0);
        m_toolbar->adjustBrushSize(-7);
        m_toolbar->adjustBrushSize(-500);
        m_toolbar->adjustSmoothness(-10); // already at its minimum of 50
        m_toolbar->adjustSmoothness(30);
        m_toolbar->adjustSmoothness(500);
        QCOMPARE(recorder.log, QStringList({ "width(200)", "width(193)", "width(1)", "smooth(80)", "smooth(200)" }));
        QCOMPARE(slider(QStringLiteral("Stroke Width"))->value(), 1);

        // The width travels as a double.
        double heard = 0;
        connect(m_toolbar, &DrawingToolbar::widthChanged, this, [&](double w) { heard = w; });
        // One arrow-key step from width 1 reaches 2, and the listener receives it as the double
        // 2.0.
        QTest::keyClick(slider(QStringLiteral("Stroke Width")), Qt::Key_Right);
        QCOMPARE(heard, 2.0);
    }

    void colourIndicatorAndRequest()
    {
        Recorder recorder(m_toolbar);
        const QColor halfBlue(0, 128, 255, 128);
        // QColor(0, 128, 255, 128) in #AARRGGBB form is #800080ff; the second identical call still
        // emits.
        m_toolbar->updateColorIndicator(halfBlue);
        m_toolbar->updateColorIndicator(halfBlue); // unchanged: sent again
        QCOMPARE(recorder.log, QStringList({ "color(#800080ff)", "color(#800080ff)" }));
        QCOMPARE(m_toolbar->currentColor(), halfBlue);
        QPushButton *color = withTip(QStringLiteral("Pick Color"));
        // The indicator's stylesheet carries only the RGB part (#0080ff); the alpha is not shown.
        QVERIFY(color->styleSheet().contains(QLatin1String("background-color: #0080ff;")));

        recorder.log.clear();
        QTest::mouseClick(color, Qt::LeftButton);
        QCOMPARE(recorder.log, QStringList { "colorRequested" });
    }

    void paintsADarkRoundedStrip()
    {
        m_toolbar->adjustSize();
        QImage image(m_toolbar->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground leaves only what the toolbar paints itself on
        // a transparent image.
        m_toolbar->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Transparent corner pixels show that the strip's corners are rounded.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
        // Between the ellipse and fill buttons only the strip shows.
        const QPoint gap(tool(QStringLiteral("ellipse"))->geometry().right() + 4, 19);
        const QColor strip = image.pixelColor(gap);
        QCOMPARE(strip.alpha(), 220);
        // Only alpha, red and blue are checked, with one unit of slack for rounding.
        QVERIFY(qAbs(strip.red() - 25) <= 1 && qAbs(strip.blue() - 25) <= 1);
    }
};

VESK_TEST_MAIN(TestDrawingToolbar)
#include "tst_DrawingToolbar.moc"
