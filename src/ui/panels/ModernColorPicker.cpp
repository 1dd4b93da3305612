// SPDX-License-Identifier: MIT
#include "ui/panels/ModernColorPicker.h"

#include "settings/SettingsManager.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The 24 swatch colours in grid order: with 8 per row they fill three rows. Each string becomes
// the button's style-sheet background and, on a click, is parsed again by QColor::fromString.
const char *const SwatchColors[] = { "#FFFFFF", "#C0C0C0", "#808080", "#000000", "#FF0000", "#800000", "#FFFF00",
    "#808000", "#00FF00", "#008000", "#00FFFF", "#008080", "#0000FF", "#000080", "#FF00FF", "#800080", "#f87171",
    "#fb923c", "#fbbf24", "#a3e635", "#34d399", "#22d3ee", "#818cf8", "#c084fc" };

// Swatch i goes to row i / 8, column i % 8: the eleventh swatch (i = 10) sits in row 1, column 2.
constexpr int SwatchesPerRow = 8;
constexpr int SwatchSize = 24;
// The gap the layout leaves under the title for the painted field and strip.
constexpr int PaintedAreaHeight = 160;
// The strip stops short of its end: hue 1.0 would be red again.
constexpr float MaxStripHue = 0.99f;

// Both buttons start from this sheet. Apply appends ApplyExtraStyle, whose later QPushButton rule
// overrides background and colour but keeps the border, radius and padding set here.
const char *const CancelStyle = "QPushButton { background: rgba(255,255,255,0.08); border: 1px solid "
                                "rgba(255,255,255,0.1); border-radius: 6px; color: #ccc; padding: 6px 15px; "
                                "font-weight: bold; } QPushButton:hover { background: rgba(255,255,255,0.15); }";
const char *const ApplyExtraStyle = "QPushButton { background: rgba(100, 150, 255, 0.4); color: white; }";

// Builds the colour opaque first and then sets the integer alpha (0 to 255) just as the slider
// gives it, so no float conversion touches the alpha.
QColor fromHsvWithAlpha(float hue, float saturation, float value, int alpha)
{
    QColor color;
    color.setHsvF(hue, saturation, value, 1.0f);
    color.setAlpha(alpha);
    return color;
}

} // namespace

// Starts on opaque white. setupUi ends by passing it through setColor, so the slider and the
// hexadecimal field show it before the first paint.
ModernColorPicker::ModernColorPicker(QWidget *parent)
    : QWidget(parent)
    , m_currentColor(Qt::white)
{
    setObjectName(QStringLiteral("ModernColorPicker"));
    // The field and the strip are painted at absolute pixel positions, so the panel keeps one
    // fixed size.
    setFixedSize(PickerWidth, PickerHeight);
    // Keeps the corners outside the rounded rectangle drawn in paintEvent see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setupUi();
    applyTheme();
}

void ModernColorPicker::setupUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(8);

    auto *title = new QLabel(QStringLiteral("Premium Color"), this);
    title->setObjectName(QStringLiteral("PickerTitle"));
    layout->addWidget(title);

    // Reserves 160 pixels under the title. The field (y 45 to 164) and the strip (y 175 to 190)
    // are painted into this gap at fixed coordinates, not placed by the layout. A change to the
    // margins, the title's height or this spacing moves the widgets below but not the painted
    // parts.
    layout->addSpacing(PaintedAreaHeight);
    m_svRect = QRect(15, 45, 250, 120);
    m_hueRect = QRect(15, 175, 250, 16);

    auto *hexRow = new QHBoxLayout();
    hexRow->addWidget(new QLabel(QStringLiteral("HEX:"), this));
    m_hexEdit = new QLineEdit(this);
    // Nine characters hold '#' and eight hex digits, the #AARRGGBB form that setColor writes back.
    m_hexEdit->setMaxLength(9);
    m_hexEdit->setFixedWidth(100);
    // editingFinished fires on Return or on focus loss, not on each keystroke, so a half-typed
    // value is never parsed.
    connect(m_hexEdit, &QLineEdit::editingFinished, this, &ModernColorPicker::onHexEdited);
    hexRow->addWidget(m_hexEdit);
    hexRow->addStretch();
    layout->addLayout(hexRow);

    layout->addWidget(new QLabel(QStringLiteral("Opacity / Alpha"), this));

    m_alphaSlider = new QSlider(Qt::Horizontal, this);
    m_alphaSlider->setRange(0, 255);
    m_alphaSlider->setValue(255);
    m_alphaSlider->setStyleSheet(
        QStringLiteral("QSlider::groove:horizontal { background: rgba(255,255,255,0.1); height: 4px; "
                       "border-radius: 2px; } QSlider::handle:horizontal { background: #6496FF; width: 14px; "
                       "height: 14px; margin: -5px 0; border-radius: 7px; }"));
    // A slider move keeps the hue, saturation and value of the current colour and replaces only
    // its alpha. setColor moves the slider with its signals blocked, so this lambda is not entered
    // again.
    connect(m_alphaSlider, &QSlider::valueChanged, this, [this](int value) {
        QColor color = m_currentColor;
        color.setAlpha(value);
        setColor(color);
    });
    layout->addWidget(m_alphaSlider);

    createSwatches();
    auto *grid = new QGridLayout();
    grid->setSpacing(6);
    for (int i = 0; i < m_swatches.size(); ++i)
        grid->addWidget(m_swatches.at(i), i / SwatchesPerRow, i % SwatchesPerRow);
    layout->addLayout(grid);
    layout->addStretch();

    auto *buttons = new QHBoxLayout();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto *apply = new QPushButton(QStringLiteral("Apply"), this);
    cancel->setStyleSheet(QString::fromLatin1(CancelStyle));
    apply->setStyleSheet(QString::fromLatin1(CancelStyle) + QString::fromLatin1(ApplyExtraStyle));
    // Cancel only hides: colours already announced through colorChanged while editing are not
    // taken back.
    connect(cancel, &QPushButton::clicked, this, &QWidget::hide);
    connect(apply, &QPushButton::clicked, this, [this]() {
        Q_EMIT colorSelected(m_currentColor);
        hide();
    });
    buttons->addWidget(cancel);
    buttons->addWidget(apply);
    layout->addLayout(buttons);

    // After this call the hexadecimal field reads #FFFFFFFF and the slider reads 255.
    setColor(m_currentColor);
}

void ModernColorPicker::createSwatches()
{
    // The name is captured by value in the lambda. The alpha is read from the slider at click
    // time, so a swatch keeps the opacity already chosen.
    for (const char *text : SwatchColors) {
        const QString name = QString::fromLatin1(text);
        auto *swatch = new QPushButton(this);
        swatch->setFixedSize(SwatchSize, SwatchSize);
        swatch->setCursor(Qt::PointingHandCursor);
        swatch->setStyleSheet(
            QStringLiteral("background: %1; border-radius: 4px; border: 1px solid rgba(0,0,0,0.2);").arg(name));
        connect(swatch, &QPushButton::clicked, this, [this, name]() {
            QColor color = QColor::fromString(name);
            color.setAlpha(m_alphaSlider->value());
            setColor(color);
        });
        m_swatches.append(swatch);
    }
}

void ModernColorPicker::applyTheme()
{
    // The labels and the field keep the theme of start-up; the panel itself
    // follows the setting at every paint.
    const bool dark = SettingsManager::instance()->darkMode();
    // findChildren searches recursively, so every label on the panel gets a style. Only the label
    // named PickerTitle gets the large one; "HEX:" and "Opacity / Alpha" get the small grey one.
    const QList<QLabel *> labels = findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (label->objectName() == QLatin1String("PickerTitle")) {
            label->setStyleSheet(
                QStringLiteral("color: %1; font-family: 'Segoe UI'; font-weight: bold; font-size: 14px;")
                    .arg(dark ? QStringLiteral("#e0e0e0") : QStringLiteral("#1c1c1e")));
        } else {
            label->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: bold;")
                                     .arg(dark ? QStringLiteral("#888") : QStringLiteral("#636366")));
        }
    }
    m_hexEdit->setStyleSheet(
        QStringLiteral("background: %1; border: 1px solid %2; border-radius: 4px; color: %3; padding: 4px; "
                       "font-family: 'Consolas';")
            .arg(dark ? QStringLiteral("rgba(255,255,255,0.05)") : QStringLiteral("rgba(0,0,0,0.05)"),
                dark ? QStringLiteral("rgba(255,255,255,0.1)") : QStringLiteral("rgba(0,0,0,0.1)"),
                dark ? QStringLiteral("#eee") : QStringLiteral("#1c1c1e")));
    update();
}

void ModernColorPicker::setColor(const QColor &color)
{
    if (!color.isValid())
        return;
    m_currentColor = color;
    {
        // Without the blocker, valueChanged would call the slider lambda, which would call
        // setColor again with the same colour.
        const QSignalBlocker quiet(m_alphaSlider);
        m_alphaSlider->setValue(color.alpha());
    }
    // The field's text is set in code, and that does not emit editingFinished, so onHexEdited is
    // not called from here.
    m_hexEdit->setText(color.name(QColor::HexArgb).toUpper());
    Q_EMIT colorChanged(m_currentColor);
    update();
}

void ModernColorPicker::onHexEdited()
{
    // Text that does not parse leaves the colour unchanged, and the field keeps what was typed. A
    // value with no alpha digits, such as #RRGGBB, parses as opaque, so the slider jumps to 255.
    const QColor color = QColor::fromString(m_hexEdit->text());
    if (color.isValid())
        setColor(color);
}

float ModernColorPicker::hue() const
{
    // A grey has no hue (-1). A colour picked in the field or the strip
    // keeps the one it was picked with, also at zero saturation.
    return std::max(0.0f, m_currentColor.hueF());
}

QColor ModernColorPicker::colorAtPosition(const QPoint &pos) const
{
    const int alpha = m_alphaSlider->value();
    if (m_hueRect.contains(pos)) {
        // The x position maps linearly to hue. At x = 140 (125 pixels into the 250-wide strip) the
        // hue is 0.5, and the right edge is held at 0.99. Saturation and value come from the
        // current colour, so a strip pick changes only the hue.
        const float hue = std::clamp(float(pos.x() - m_hueRect.left()) / float(m_hueRect.width()), 0.0f, MaxStripHue);
        return fromHsvWithAlpha(hue, m_currentColor.hsvSaturationF(), m_currentColor.valueF(), alpha);
    }
    if (m_svRect.contains(pos)) {
        // x gives saturation and y gives value, inverted. The point (140, 105) gives saturation
        // 125 / 250 = 0.5 and value 1 - 60 / 120 = 0.5. The top-right corner is full saturation
        // and full value.
        const float saturation = std::clamp(float(pos.x() - m_svRect.left()) / float(m_svRect.width()), 0.0f, 1.0f);
        const float value = std::clamp(1.0f - float(pos.y() - m_svRect.top()) / float(m_svRect.height()), 0.0f, 1.0f);
        return fromHsvWithAlpha(hue(), saturation, value, alpha);
    }
    // For any other point the current colour comes back unchanged, so a caller that passes it to
    // setColor re-emits the same colour.
    return m_currentColor;
}

void ModernColorPicker::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (m_svRect.contains(pos) || m_hueRect.contains(pos))
        setColor(colorAtPosition(pos));
    // The panel floats over the board: no press on it may reach the board.
    event->accept();
}

void ModernColorPicker::mouseMoveEvent(QMouseEvent *event)
{
    // While the left button is held, every move sets a colour. If the drag leaves both rectangles,
    // colorAtPosition returns the current colour, so the colour stays where it was last picked
    // instead of clamping to the edge.
    if (event->buttons() & Qt::LeftButton)
        setColor(colorAtPosition(event->position().toPoint()));
    event->accept();
}

// Accepted so that the release does not propagate to the parent board.
void ModernColorPicker::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }

void ModernColorPicker::mouseDoubleClickEvent(QMouseEvent *event) { event->accept(); }

// Keys the field and the buttons leave alone are not the board's either.
void ModernColorPicker::keyPressEvent(QKeyEvent *event) { event->accept(); }

void ModernColorPicker::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const bool dark = SettingsManager::instance()->darkMode();
    const QBrush panel(dark ? QColor(25, 25, 25, 245) : QColor(242, 242, 247, 250));
    painter.setBrush(panel);
    painter.setPen(QPen(dark ? QColor(255, 255, 255, 30) : QColor(0, 0, 0, 40), 1));
    // Inset by one pixel so that the one-pixel border pen is not clipped at the widget's edge.
    painter.drawRoundedRect(rect().adjusted(1, 1, -1, -1), 12, 12);

    const float shownHue = hue();
    QColor pureHue;
    pureHue.setHsvF(shownHue, 1.0f, 1.0f);
    // Two layers make the HSV field. A horizontal white-to-pure-hue gradient goes first, then a
    // vertical transparent-to-black gradient over it. The result: top-left white, top-right the
    // pure hue, bottom edge black.
    QLinearGradient across(m_svRect.topLeft(), m_svRect.topRight());
    across.setColorAt(0, Qt::white);
    across.setColorAt(1, pureHue);
    painter.fillRect(m_svRect, across);
    QLinearGradient down(m_svRect.topLeft(), m_svRect.bottomLeft());
    down.setColorAt(0, Qt::transparent);
    down.setColorAt(1, Qt::black);
    painter.fillRect(m_svRect, down);

    // This is the inverse of colorAtPosition: saturation 0.5 and value 0.5 put the marker at (140,
    // 105).
    const int markerX = int(m_currentColor.hsvSaturationF() * m_svRect.width() + m_svRect.left());
    const int markerY = int((1.0f - m_currentColor.valueF()) * m_svRect.height() + m_svRect.top());
    painter.setPen(QPen(Qt::white, 2));
    painter.drawEllipse(QPoint(markerX, markerY), 5, 5);

    // One one-pixel column per x position. Column i has hue i / 250, so the strip covers hues 0 to
    // 249 / 250.
    for (int i = 0; i < m_hueRect.width(); ++i) {
        QColor column;
        column.setHsvF(float(i) / float(m_hueRect.width()), 1.0f, 1.0f, 1.0f);
        painter.setPen(column);
        painter.drawLine(m_hueRect.left() + i, m_hueRect.top(), m_hueRect.left() + i, m_hueRect.bottom());
    }
    painter.setPen(QPen(Qt::white, 2));
    // A 4-pixel-wide frame centred on the hue's x position, reaching 2 pixels above and below the
    // strip.
    painter.drawRect(
        int(shownHue * m_hueRect.width() + m_hueRect.left() - 2), m_hueRect.top() - 2, 4, m_hueRect.height() + 4);

    // A 36 x 36 square inside the field's top-right corner, 6 pixels in from each edge: x 223 to
    // 258, y 51 to 86.
    const QRect preview(m_svRect.left() + m_svRect.width() - 42, m_svRect.top() + 6, 36, 36);
    painter.setPen(Qt::NoPen);
    // A 6 x 6 checkerboard of 6-pixel squares. It shows through a translucent colour, so the alpha
    // is visible in the preview.
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            painter.setBrush((i + j) % 2 ? QColor(200, 200, 200) : QColor(Qt::white));
            painter.drawRect(preview.left() + 6 * i, preview.top() + 6 * j, 6, 6);
        }
    }
    painter.setBrush(m_currentColor);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRoundedRect(preview, 4, 4);
}
