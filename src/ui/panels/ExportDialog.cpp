// SPDX-License-Identifier: MIT
#include "ui/panels/ExportDialog.h"

#include "menus/ImageExporter.h"
#include "ui/ScrollingRoom.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Built once at namespace scope and shared by the section labels; the next three are the input,
// check box and problem styles.
const QString SectionLabelStyle = QStringLiteral("font-weight: bold; color: #ccc;");
const QString FieldStyle
    = QStringLiteral("padding: 8px; background: #2a2a2a; border: 1px solid #444; color: white; border-radius: 4px;");
const QString CheckStyle = QStringLiteral("color: #bbb;");
const QString ProblemStyle = QStringLiteral("color: #ff6b6b;");

} // namespace

ExportDialog::ExportDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Export Assets"));
    setMinimumWidth(350);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(15);
    layout->setContentsMargins(20, 20, 20, 20);
    // The fields scroll where the screen is too short for them; the buttons
    // stay below them.
    auto *fields = new QWidget;
    auto *fieldLayout = new QVBoxLayout(fields);
    fieldLayout->setSpacing(15);
    fieldLayout->setContentsMargins(0, 0, 0, 0);

    auto *naming = new QVBoxLayout();
    // Parented to the dialog, but adding the nested layout into fields' layout reparents them into
    // fields.
    auto *namingLabel = new QLabel(QStringLiteral("Asset Naming:"), this);
    namingLabel->setStyleSheet(SectionLabelStyle);
    naming->addWidget(namingLabel);
    m_prefixEdit = new QLineEdit(this);
    m_prefixEdit->setPlaceholderText(QStringLiteral("Custom prefix (e.g. Vacation)"));
    m_prefixEdit->setStyleSheet(FieldStyle);
    naming->addWidget(m_prefixEdit);
    // Hidden at first; updatePrefixCheck runs only when the text changes, so until the user types
    // the label stays hidden and Next stays enabled.
    m_prefixProblem = new QLabel(
        QStringLiteral("A prefix cannot hold path separators, \"..\" or the characters : * ? \" < > |"), this);
    m_prefixProblem->setStyleSheet(ProblemStyle);
    m_prefixProblem->setWordWrap(true);
    m_prefixProblem->hide();
    naming->addWidget(m_prefixProblem);
    m_originalNamesCheck = new QCheckBox(QStringLiteral("Use Original Filenames"), this);
    m_originalNamesCheck->setChecked(true);
    m_originalNamesCheck->setStyleSheet(CheckStyle);
    naming->addWidget(m_originalNamesCheck);
    connect(m_originalNamesCheck, &QCheckBox::toggled, m_prefixEdit,
        [this](bool checked) { m_prefixEdit->setEnabled(!checked); });
    // The check box was set before its lambda was connected, so the field is disabled here by hand
    // to match.
    m_prefixEdit->setEnabled(false);
    fieldLayout->addLayout(naming);

    auto *format = new QVBoxLayout();
    auto *formatLabel = new QLabel(QStringLiteral("Output Format:"), this);
    formatLabel->setStyleSheet(SectionLabelStyle);
    format->addWidget(formatLabel);
    m_formatCombo = new QComboBox(this);
    // Only formats ImageExporter can write are listed, so the list may be empty.
    m_formatCombo->addItems(offeredFormats());
    m_formatCombo->setStyleSheet(FieldStyle);
    format->addWidget(m_formatCombo);
    m_keepFormatCheck = new QCheckBox(QStringLiteral("Keep Original Format"), this);
    m_keepFormatCheck->setChecked(true);
    m_keepFormatCheck->setStyleSheet(CheckStyle);
    format->addWidget(m_keepFormatCheck);
    connect(m_keepFormatCheck, &QCheckBox::toggled, m_formatCombo,
        [this](bool checked) { m_formatCombo->setEnabled(!checked); });
    // Disabled by hand to match the check box, for the same reason as the prefix field.
    m_formatCombo->setEnabled(false);
    fieldLayout->addLayout(format);
    // The stretch keeps both sections at the top when the scrolling area is taller than they need.
    fieldLayout->addStretch();
    layout->addWidget(new ScrollingRoom(fields, this));

    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setStyleSheet(
        QStringLiteral("padding: 8px 16px; background: #333; color: white; border: none; border-radius: 4px;"));
    buttons->addWidget(cancel);
    m_nextButton = new QPushButton(QStringLiteral("Next: Select Folder..."), this);
    m_nextButton->setStyleSheet(QStringLiteral("padding: 8px 16px; background: #4a9eff; color: white; border: none; "
                                               "border-radius: 4px; font-weight: bold;"));
    buttons->addWidget(m_nextButton);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_nextButton, &QPushButton::clicked, this, &QDialog::accept);
    // Connected last, so the setup above runs no prefix check.
    connect(m_prefixEdit, &QLineEdit::textChanged, this, &ExportDialog::updatePrefixCheck);

    // Set on the dialog, so this style reaches every child that has no style of its own.
    setStyleSheet(QStringLiteral("background-color: #1d1d1d; color: white;"));
}

QStringList ExportDialog::offeredFormats()
{
    QStringList formats;
    // The list keeps this order; a format ImageExporter cannot write is left out.
    for (const char *name : { "PNG", "JPG", "TIFF", "GIF", "BMP" }) {
        const QString entry = QString::fromLatin1(name);
        if (ImageExporter::canWrite(entry))
            formats.append(entry);
    }
    return formats;
}

void ExportDialog::updatePrefixCheck()
{
    // The prefix also names pictures without a file when original names are
    // used, so it is checked whether the field is on or not.
    const bool usable = ImageExporter::isUsablePrefix(prefix());
    // An unusable prefix shows the problem text and disables Next, so the dialog cannot be
    // accepted with it.
    m_prefixProblem->setVisible(!usable);
    m_nextButton->setEnabled(usable);
}

// Leading and trailing spaces are dropped, e.g. "  Trip " gives "Trip".
QString ExportDialog::prefix() const { return m_prefixEdit->text().trimmed(); }

bool ExportDialog::useOriginalFilenames() const { return m_originalNamesCheck->isChecked(); }

QString ExportDialog::format() const
{
    // The combo's text is lowered, e.g. "JPG" gives "jpg"; an empty combo (no writable format)
    // gives "png".
    const QString current = m_formatCombo->currentText().toLower();
    return current.isEmpty() ? QStringLiteral("png") : current;
}

bool ExportDialog::keepOriginalFormat() const { return m_keepFormatCheck->isChecked(); }

// All four values are read whatever the check boxes say: the prefix and format come back even
// while their fields are disabled.
ExportOptions ExportDialog::options() const
{
    ExportOptions options;
    options.prefix = prefix();
    options.useOriginalFilenames = useOriginalFilenames();
    options.format = format();
    options.keepOriginalFormat = keepOriginalFormat();
    return options;
}
