// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <utility>

// Collects the messages written while it exists (debug, info, warning and
// critical alike) instead of printing them, so tests can check what a call
// logged, and that it logged nothing. One at a time: a new capture starts
// from an empty list.
class MessageCapture
{
public:
    MessageCapture()
    {
        QMutexLocker locker(&s_mutex);
        s_messages.clear();
        m_previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture() { qInstallMessageHandler(m_previous); }

    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    // Every message, in the order written.
    QStringList lines() const { return collect(false); }
    // The warnings and critical messages only, in the order written.
    QStringList warnings() const { return collect(true); }

    // Whether any message contains the text.
    bool contains(const QString &text) const
    {
        const QStringList all = lines();
        for (const QString &line : all) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

    // How many messages start with the prefix.
    int count(const QString &prefix) const { return countStarting(lines(), prefix); }
    // How many warnings and critical messages start with the prefix.
    int warningCount(const QString &prefix) const { return countStarting(warnings(), prefix); }

private:
    static bool isWarning(QtMsgType type) { return type == QtWarningMsg || type == QtCriticalMsg; }

    static QStringList collect(bool warningsOnly)
    {
        QMutexLocker locker(&s_mutex);
        QStringList result;
        for (const auto &[type, message] : std::as_const(s_messages)) {
            if (!warningsOnly || isWarning(type))
                result.append(message);
        }
        return result;
    }

    static int countStarting(const QStringList &messages, const QString &prefix)
    {
        int n = 0;
        for (const QString &message : messages)
            n += message.startsWith(prefix) ? 1 : 0;
        return n;
    }

    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker locker(&s_mutex);
        s_messages.append({ type, message });
    }

    QtMessageHandler m_previous = nullptr;
    static inline QMutex s_mutex;
    static inline QList<std::pair<QtMsgType, QString>> s_messages;
};
