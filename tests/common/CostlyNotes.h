// SPDX-License-Identifier: MIT
#pragma once

// Note HTML that every shape bound lets through but whose cost is far past
// what a sound note needs, and a sound note of a large picture: what the
// tests of measuring a note's cost give it.

#include <QBuffer>
#include <QChar>
#include <QColor>
#include <QImage>
#include <QString>

namespace Fixture {

// Tables nested `depth` deep that branch: each cell spanning two rows and
// two columns holds two further tables. Six deep, 5.7 KB and 378 cells, but
// the layout goes over the inner cells again for every table around them.
inline QString branchingTables(int depth)
{
    if (depth == 0)
        return QStringLiteral("x");
    const QString inner = branchingTables(depth - 1);
    return QStringLiteral("<table border=1><tr><td colspan=2 rowspan=2>%1%1</td><td>a</td></tr>"
                          "<tr><td>b</td></tr></table>")
        .arg(inner);
}

// Lines of one letter, each carrying `marks` combining acute accents.
inline QString piledMarks(int lines, int marks)
{
    QString html;
    for (int line = 0; line < lines; ++line)
        html += QStringLiteral("<p>a%1</p>").arg(QString(marks, QChar(0x0301)));
    return html;
}

// A note whose cell has a background of side x side pixels (8 MB decoded
// at 1448), named by `tag` so that no two notes share one.
inline QString backgroundNote(int side, int tag)
{
    QImage picture(side, side, QImage::Format_RGB32);
    picture.fill(QColor(40, 90, (tag * 37) % 256));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return QStringLiteral("<table><tr><td background=\"data:image/png;base64,%1\">note %2</td></tr></table>")
        .arg(QString::fromLatin1(png.toBase64()))
        .arg(tag);
}

} // namespace Fixture
