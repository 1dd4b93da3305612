// SPDX-License-Identifier: MIT
#include "project/Operation.h"

#include <QColor>
#include <QDateTime>
#include <QJsonDocument>
#include <QUuid>

// Each new record gets a fresh braced UUID and the wall-clock time in milliseconds; fromJson
// overwrites both when a record is read back.
Operation::Operation()
    : id(QUuid::createUuid().toString(QUuid::WithBraces))
    , timestamp(QDateTime::currentMSecsSinceEpoch())
{
}

Operation::~Operation() = default;

QJsonObject Operation::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    // The kind's name comes from the virtual typeName, so every subclass writes its own "type"
    // without overriding this method.
    object.insert(QStringLiteral("type"), typeName());
    object.insert(QStringLiteral("targetId"), targetId);
    object.insert(QStringLiteral("userId"), userId);
    object.insert(QStringLiteral("username"), username);
    object.insert(QStringLiteral("timestamp"), timestamp);
    object.insert(QStringLiteral("sequence"), sequence);
    return object;
}

void Operation::fromJson(const QJsonObject &object)
{
    id = object.value(QStringLiteral("id")).toString();
    targetId = object.value(QStringLiteral("targetId")).toString();
    userId = object.value(QStringLiteral("userId")).toString();
    username = object.value(QStringLiteral("username")).toString();
    // toInteger keeps a millisecond time that is too large for int; toInt would read such a value
    // as 0.
    timestamp = object.value(QStringLiteral("timestamp")).toInteger();
    sequence = object.value(QStringLiteral("sequence")).toInt();
}

QString Operation::toLogLine() const
{
    // The compact form puts the whole object on one line with no line breaks, which the
    // one-record-per-line log reading depends on.
    return QString::fromUtf8(QJsonDocument(toJson()).toJson(QJsonDocument::Compact));
}

QString Operation::colorText(const QColor &color) { return color.isValid() ? color.name(QColor::HexArgb) : QString(); }
