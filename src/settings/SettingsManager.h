// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariant>

// Process-wide store of the user's preferences, kept as the whole content of
// settings.json in the per-user application data folder. Getters answer with
// fixed defaults for absent keys; every effective change rewrites the file.
// Keys the program does not know are kept and written back unchanged.
// GUI thread only.
class SettingsManager : public QObject
{
    Q_OBJECT

public:
    static SettingsManager *instance();

    // A store over another file, apart from the process-wide one (tests, tools).
    explicit SettingsManager(const QString &filePath, QObject *parent = nullptr);

    // Reads settings.json. A missing file leaves the settings as they are; a
    // file that cannot be read as a JSON object is moved aside with a time
    // stamp and a warning (never overwritten) and the settings stay as they
    // are, so getters answer with their defaults at start-up.
    void load();
    // Rewrites settings.json whole, readable by the user only; false, with a
    // warning, when it cannot be written (the settings in memory stay).
    bool save();

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);

    QString username() const;
    void setUsername(const QString &name);

    bool linkPaletteOpacity() const;
    void setLinkPaletteOpacity(bool enabled);

    int maxPaletteColors() const;
    void setMaxPaletteColors(int count);

    bool darkMode() const;
    void setDarkMode(bool enabled);

    bool glassmorphism() const;
    void setGlassmorphism(bool enabled);

    // Whether this device announces itself and listens for peers on the
    // local network ("localDiscovery", on by default).
    bool localDiscovery() const;
    void setLocalDiscovery(bool enabled);

    QColor linkColor() const;
    void setLinkColor(const QColor &color);
    QColor gizmoColor() const;
    void setGizmoColor(const QColor &color);
    QColor pulseColor() const;
    void setPulseColor(const QColor &color);
    QColor unlinkColor() const;
    void setUnlinkColor(const QColor &color);
    QColor groupBgColor() const;
    void setGroupBgColor(const QColor &color);

    // Per-project list of trusted peer device ids, keyed by the project's file id.
    // addTrust answers whether settings.json holds the entry: false when
    // the file cannot be written (the entry then holds until the program
    // ends).
    bool addTrust(const QString &fileId, const QString &peerId);
    void removeTrust(const QString &fileId, const QString &peerId);
    bool isTrusted(const QString &fileId, const QString &peerId) const;
    QStringList trustedPeers(const QString &fileId) const;

    // Recently opened projects, newest first, at most ten, as absolute paths.
    void addRecentFile(const QString &path);
    // Takes the path (made absolute, as addRecentFile keeps it) off the
    // list; nothing is written when it is not there.
    void removeRecentFile(const QString &path);
    QStringList recentFiles() const;
    void clearRecentFiles();

    QString filePath() const { return m_filePath; }

Q_SIGNALS:
    void settingsChanged();
    void trustListChanged(const QString &fileId);
    void recentFilesChanged();

private:
    SettingsManager();

    void setDamagedFileAside(const QString &why);
    QColor colorValue(const QString &key, const QString &defaultText) const;
    void setColorValue(const QString &key, const QColor &color);

    QJsonObject m_settings;
    QString m_filePath;
    // The last save failed: the file lags behind the settings in memory.
    bool m_unsaved = false;
};
