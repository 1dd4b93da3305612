// SPDX-License-Identifier: MIT
#pragma once

// PDF documents written by hand for tests: any number of pages, each with
// the media box given (its four numbers as written) and filled with blue.
// Offsets and the cross-reference table are computed here, so that even
// odd or giant boxes make a well-formed file of a few hundred bytes a page.

#include <QByteArray>
#include <QList>

namespace Fixture {

inline QByteArray handWrittenPdf(const QList<QByteArray> &mediaBoxes)
{
    QList<QByteArray> objects;
    objects.append("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (int i = 0; i < mediaBoxes.size(); ++i)
        kids += QByteArray::number(3 + 2 * i) + " 0 R ";
    objects.append("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(mediaBoxes.size()) + " >>");
    for (int i = 0; i < mediaBoxes.size(); ++i) {
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [" + mediaBoxes.at(i) + "] /Contents "
            + QByteArray::number(4 + 2 * i) + " 0 R >>");
        const QByteArray content = "0 0 1 rg 0 0 100000 100000 re f\n";
        objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace Fixture
