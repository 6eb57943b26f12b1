#pragma once
#include <QHash>
#include <QLocale>
#include <QObject>
#include <QString>

// One complete string table per UI locale. The plain "zh" table exists only for a
// locale "zh" without country; the shell never installs it.
class AppLocalizations
{
public:
    enum class Kind { en, zhCN, zhHK, zh };

    Kind kind() const { return m_kind; }
    QString localeName() const;
    // Text for a key name as QML spells it ("delete" included); "" for an unknown key.
    QString text(const QString &key) const;

#define L10N(key, en, zhCN, zhHK) QString key() const;
#include "l10n/strings.inc"
#undef L10N

    static const AppLocalizations &table(Kind kind);

private:
    explicit AppLocalizations(Kind k) : m_kind(k) {}
    Kind m_kind;
};

// True when the locale's (canonicalised) language is one the tables serve.
bool isSupportedLocale(const QLocale &locale);
bool isSupportedLanguageCode(const QString &languageCode);
// Canonicalises the codes and picks the table (zh_CN, zh_HK, en, else plain zh).
const AppLocalizations &lookupAppLocalizations(const QString &languageCode, const QString &countryCode);
const AppLocalizations &lookupAppLocalizations(const QLocale &locale);

// The table installed by the shell; operations outside the screens use it too.
const AppLocalizations &appLocalizations();
void installAppLocalizations(const QLocale &uiLocale);

// Inline texts carried in two or three forms and chosen by the installed table.
QString inlineText(const QString &en, const QString &zhCN, const QString &zhHK);
// Two forms; the Chinese one shows in every Chinese locale.
QString inlineTextZh(const QString &en, const QString &zh);
// Two forms; the Chinese one shows in zh_CN only.
QString inlineTextZhCN(const QString &en, const QString &zhCN);

// The tables and the inline rule as QML sees them: `L10n.t("navHome")`,
// `L10n.pick(en, zhCN, zhHK)`; `revision` changes with the language so bindings redraw.
class L10nBridge : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(QString localeName READ localeName NOTIFY changed)
public:
    static L10nBridge &instance();
    int revision() const { return m_revision; }
    QString localeName() const { return appLocalizations().localeName(); }
    Q_INVOKABLE QString t(const QString &key) const { return appLocalizations().text(key); }
    Q_INVOKABLE QString pick(const QString &en, const QString &zhCN, const QString &zhHK) const { return inlineText(en, zhCN, zhHK); }
    Q_INVOKABLE QString pickZh(const QString &en, const QString &zh) const { return inlineTextZh(en, zh); }
    Q_INVOKABLE QString pickZhCN(const QString &en, const QString &zhCN) const { return inlineTextZhCN(en, zhCN); }
    void bump();

signals:
    void changed();

private:
    int m_revision = 0;
};
