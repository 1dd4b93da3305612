// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

// The local user's profile (profile.json beside settings.json): a user id that
// never changes once made, a display name and the initials derived from it.
// It marks the author of comments and names the user in LAN discovery.
// GUI thread only.
class IdentityManager : public QObject
{
    Q_OBJECT

public:
    static IdentityManager *instance();

    // A profile over another file, apart from the process-wide one (tests, tools).
    explicit IdentityManager(const QString &filePath, QObject *parent = nullptr);

    // Loads the profile; on the first run makes a user id, a default name and
    // the initials and saves them. An existing profile is not rewritten.
    void initialize();
    // Reads profile.json. A missing file leaves the fields as they are; a file
    // that gives no user id (not JSON, cut short, no "userId") is moved aside
    // with a time stamp and a warning, never overwritten.
    void load();
    // Rewrites profile.json whole, readable by the user only.
    void save();

    QString userId() const { return m_userId; }
    QString userName() const { return m_userName; }
    QString initials() const { return m_initials; }
    void setUsername(const QString &name);
    // Whether the user has named themselves: a name that is not blank, not
    // the one made for a new profile and not "Anonymous".
    bool hasChosenName() const;
    // The name a new profile with this user id starts with.
    static QString defaultUserName(const QString &userId);

    QString filePath() const { return m_filePath; }

    static QString computeInitials(const QString &name);

Q_SIGNALS:
    void profileChanged();

private:
    IdentityManager();

    void setDamagedFileAside(const QString &why);

    QString m_userId;
    QString m_userName;
    QString m_initials;
    QString m_filePath;
};
