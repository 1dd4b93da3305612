// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QString>

class QColor;

class CanvasScene;

// One record of a board's operation log: a small self-contained statement
// about the board (an item exists, two items are linked, a comment was made)
// that can be written as one line of JSON and applied to a board scene.
//
// Every kind writes the common keys first, in this order: "id", "type" (its
// typeName), "targetId", "userId", "username", "timestamp", "sequence"; then
// its own. A kind that adds fields calls the base toJson/fromJson first.
// "type" is written only; the log's factory reads it to pick the kind.
class Operation
{
public:
    // A new record: a fresh braced QUuid id, the current time, sequence 0,
    // empty target and user.
    Operation();
    virtual ~Operation();

    Operation(const Operation &) = default;
    Operation &operator=(const Operation &) = default;

    // The kind's number; never written to JSON.
    virtual int typeId() const = 0;
    // The kind's name, written as "type".
    virtual QString typeName() const = 0;
    // Makes the record true of the board; false when that fails. Must not
    // rely on the caller to survive exceptions, but the log's replay guards
    // against them all the same.
    virtual bool apply(CanvasScene *scene) = 0;

    virtual QJsonObject toJson() const;
    // Reads the common keys; missing strings read as empty (replacing the
    // fresh id), missing numbers as 0.
    virtual void fromJson(const QJsonObject &object);

    // toJson as compact JSON text: one log line without its line break.
    QString toLogLine() const;

    QString id;
    QString targetId; // the id (item data key 257) of the item the record is about
    QString userId;
    QString username;
    qint64 timestamp = 0; // milliseconds since the Unix epoch
    int sequence = 0; // the record's number in its log

protected:
    // A colour as record text: "#AARRGGBB", and "" for an invalid colour so
    // that it reads back invalid ("#..." of an invalid colour would read back
    // as opaque black).
    static QString colorText(const QColor &color);
};
