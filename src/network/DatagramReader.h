// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QtEndian>

// Reads the fields of a discovery datagram in the layout QDataStream writes
// (big-endian numbers; a byte array or string as a 32-bit length followed by
// its bytes, a string's as UTF-16 code units, 0xFFFFFFFF for a null one),
// straight from the datagram's bytes. Every field has a bound, and a length
// past it or past the datagram's end is refused before anything is reserved
// (a QDataStream reserves up to a mebibyte for a made-up length first): a
// flood of datagrams costs the same small work each, whatever they claim.
class DatagramReader
{
public:
    explicit DatagramReader(const QByteArray &datagram, qsizetype at = 0)
        : m_bytes(datagram)
        , m_at(at)
    {
    }

    // Where the next field begins.
    qsizetype position() const { return m_at; }

    template <typename T> bool number(T *value)
    {
        const char *data = take(qsizetype(sizeof(T)));
        if (data)
            *value = qFromBigEndian<T>(data);
        return data != nullptr;
    }

    // A byte array of at most maxSize bytes; false for a longer one.
    bool bytes(qsizetype maxSize, QByteArray *value)
    {
        quint32 length = 0;
        if (!number(&length))
            return false;
        if (length == 0xFFFFFFFFu) {
            *value = QByteArray();
            return true;
        }
        if (qint64(length) > maxSize)
            return false;
        const char *data = take(qsizetype(length));
        if (data)
            *value = QByteArray(data, qsizetype(length));
        return data != nullptr;
    }

    // What becomes of a string longer than its bound.
    enum class Overlong {
        Refused, // the read fails
        Cut, // the first maxLength characters are kept, the rest skipped
    };

    // A string of at most maxLength UTF-16 code units. A cut one never ends
    // inside a pair of surrogates, and holds no more room than it needs.
    // False for one cut short or of an odd byte length (as QDataStream).
    bool string(qsizetype maxLength, Overlong overlong, QString *value)
    {
        quint32 length = 0;
        if (!number(&length))
            return false;
        if (length == 0xFFFFFFFFu) {
            *value = QString();
            return true;
        }
        if (length % 2 != 0 || qint64(length) > m_bytes.size() - m_at
            || (qint64(length) > 2 * maxLength && overlong == Overlong::Refused))
            return false;
        const char *data = take(qsizetype(length));
        qsizetype units = qMin(qsizetype(length / 2), maxLength);
        if (units < qsizetype(length / 2) && units > 0 && QChar::isHighSurrogate(unitAt(data, units - 1)))
            --units;
        QString text(units, Qt::Uninitialized);
        for (qsizetype i = 0; i < units; ++i)
            text[i] = QChar(unitAt(data, i));
        *value = text;
        return true;
    }

private:
    static char16_t unitAt(const char *data, qsizetype index) { return qFromBigEndian<quint16>(data + 2 * index); }

    const char *take(qsizetype size)
    {
        if (size > m_bytes.size() - m_at)
            return nullptr;
        const char *data = m_bytes.constData() + m_at;
        m_at += size;
        return data;
    }

    const QByteArray &m_bytes;
    qsizetype m_at;
};
