#pragma once
#include <QHash>
#include <QString>

// The mode and the selectors' choices, kept across runs in the configured cache file.
// The file may hold anything (another core's database, a placeholder); what this core
// cannot read counts as empty and is overwritten.
class CacheFile
{
public:
    void open(const QString &path);
    bool isOpen() const { return !m_path.isEmpty(); }
    QString mode() const { return m_mode; }
    QString selected(const QString &group) const { return m_selected.value(group); }
    void setMode(const QString &mode);
    void setSelected(const QString &group, const QString &member);

private:
    void save() const;

    QString m_path;
    QString m_mode;
    QHash<QString, QString> m_selected;
};
