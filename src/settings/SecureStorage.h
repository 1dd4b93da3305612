// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Small secrets (the device's private key) in the operating system's
// credential store, under the service "Vesk". Each call runs one credential
// job to completion in a local event loop and returns a plain result, so
// timers, input and network events are processed while it waits: callers on
// the GUI thread must tolerate that re-entry. Values never go to a file or a
// log: when no credential store is usable the calls fail.
class SecureStorage : public QObject
{
    Q_OBJECT

public:
    // True when the entry was written.
    static bool storeKey(const QString &key, const QByteArray &data);

    // True when the entry was read into data; on false data is untouched. A
    // missing entry fails without a message.
    static bool retrieveKey(const QString &key, QByteArray &data);

    // True when the entry was removed or did not exist.
    static bool deleteKey(const QString &key);

private:
    SecureStorage() = delete;
};
