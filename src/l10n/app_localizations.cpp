/*
 * Serves the UI text tables. strings.inc is expanded once into a lookup array and once into one
 * accessor per key. Each of four static tables picks the en, zh_CN or zh_HK form of an entry by
 * its kind. Locale codes are canonicalised before a table is chosen. installAppLocalizations swaps
 * a file-level pointer and bumps L10nBridge so QML bindings read again. The inline helpers choose
 * among texts given at the call site by the same installed kind.
 */
#include "l10n/app_localizations.h"

namespace {

// One row of strings.inc: the key as spelled in C++ plus the UTF-8 texts for the three forms.
struct Entry
{
    const char *key;
    const char *en, *zhCN, *zhHK;
};

// Filled by expanding L10N over strings.inc, one entry per row in file order.
const Entry kEntries[] = {
#define L10N(key, en, zhCN, zhHK) {#key, en, zhCN, zhHK},
#include "l10n/strings.inc"
#undef L10N
};

QString pickForm(AppLocalizations::Kind kind, const Entry &e)
{
    switch (kind) {
    case AppLocalizations::Kind::en: return QString::fromUtf8(e.en);
    case AppLocalizations::Kind::zhHK: return QString::fromUtf8(e.zhHK);
    case AppLocalizations::Kind::zhCN: return QString::fromUtf8(e.zhCN);
    // Only zh breaks out to the overrides below; the other kinds have returned above.
    case AppLocalizations::Kind::zh: break;
    }
    // The plain zh table differs from zh_CN in two texts only.
    const QLatin1String key(e.key);
    if (key == QLatin1String("routeType"))
        return QStringLiteral("加速模式");
    if (key == QLatin1String("userManager"))
        return QStringLiteral(" User Manager");
    return QString::fromUtf8(e.zhCN);
}

const Entry *findEntry(const QString &key)
{
    // Built once on the first lookup as a function-local static; later calls only read it.
    static const QHash<QString, const Entry *> index = [] {
        QHash<QString, const Entry *> h;
        for (const auto &e : kEntries) {
            QString k = QString::fromLatin1(e.key);
            // A key written delete_ in C++ is found under "delete", the name QML uses.
            if (k.endsWith(QLatin1Char('_'))) // C++ keyword spelled with a trailing "_"
                k.chop(1);
            // If two keys become the same name after chopping, the later row wins, since insert
            // replaces.
            h.insert(k, &e);
        }
        return h;
    }();
    // An unknown key gives nullptr, which text() turns into an empty string.
    return index.value(key, nullptr);
}

QString canonicalLanguage(QString code)
{
    // Lower-cased first, so "ZH" matches "zh". A code missing from the table passes through
    // unchanged: "iw" becomes "he", while "fr" stays "fr".
    code = code.toLower();
    static const QHash<QString, QString> deprecated = {
        {QStringLiteral("iw"), QStringLiteral("he")}, {QStringLiteral("in"), QStringLiteral("id")},
        {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")}, {QStringLiteral("aam"), QStringLiteral("aas")},
        {QStringLiteral("adp"), QStringLiteral("dz")}, {QStringLiteral("tl"), QStringLiteral("fil")},
        {QStringLiteral("sh"), QStringLiteral("sr")}, {QStringLiteral("no"), QStringLiteral("nb")},
    };
    return deprecated.value(code, code);
}

QString canonicalCountry(QString code)
{
    // Upper-cased first, so "zr" becomes "CD"; unknown codes pass through.
    code = code.toUpper();
    static const QHash<QString, QString> withdrawn = {
        {QStringLiteral("BU"), QStringLiteral("MM")}, {QStringLiteral("DD"), QStringLiteral("DE")},
        {QStringLiteral("FX"), QStringLiteral("FR")}, {QStringLiteral("TP"), QStringLiteral("TL")},
        {QStringLiteral("YD"), QStringLiteral("YE")}, {QStringLiteral("ZR"), QStringLiteral("CD")},
    };
    return withdrawn.value(code, code);
}

// Null until the first install; appLocalizations() falls back to the English table until then.
const AppLocalizations *g_installed = nullptr;

} // namespace

QString AppLocalizations::localeName() const
{
    switch (m_kind) {
    case Kind::en: return QStringLiteral("en_US");
    case Kind::zhCN: return QStringLiteral("zh_CN");
    case Kind::zhHK: return QStringLiteral("zh_HK");
    case Kind::zh: return QStringLiteral("zh");
    }
    // Reached only for a value outside the enumerators.
    return {};
}

QString AppLocalizations::text(const QString &key) const
{
    const Entry *e = findEntry(key);
    return e ? pickForm(m_kind, *e) : QString();
}

// Each accessor builds a temporary Entry from the same row, so routeType() gets the same zh
// override as text("routeType").
#define L10N(key, en, zhCN, zhHK) \
    QString AppLocalizations::key() const { return pickForm(m_kind, Entry{#key, en, zhCN, zhHK}); }
#include "l10n/strings.inc"
#undef L10N

const AppLocalizations &AppLocalizations::table(Kind kind)
{
    // One instance per kind with static lifetime, so the returned addresses can be compared, as
    // installAppLocalizations does.
    static const AppLocalizations en(Kind::en), zhCN(Kind::zhCN), zhHK(Kind::zhHK), zh(Kind::zh);
    switch (kind) {
    case Kind::en: return en;
    case Kind::zhCN: return zhCN;
    case Kind::zhHK: return zhHK;
    case Kind::zh: return zh;
    }
    return en;
}

bool isSupportedLanguageCode(const QString &languageCode)
{
    const QString lang = canonicalLanguage(languageCode);
    // Only the language counts: en or zh with any country is supported.
    return lang == QLatin1String("en") || lang == QLatin1String("zh");
}

bool isSupportedLocale(const QLocale &locale)
{
    return isSupportedLanguageCode(QLocale::languageToCode(locale.language()));
}

const AppLocalizations &lookupAppLocalizations(const QString &languageCode, const QString &countryCode)
{
    using K = AppLocalizations::Kind;
    const QString lang = canonicalLanguage(languageCode);
    if (lang == QLatin1String("zh")) {
        const QString country = canonicalCountry(countryCode);
        if (country == QLatin1String("CN"))
            return AppLocalizations::table(K::zhCN);
        if (country == QLatin1String("HK"))
            return AppLocalizations::table(K::zhHK);
        // For example, zh with TW gets the plain zh table, while ja with any country falls to en
        // below.
        return AppLocalizations::table(K::zh);
    }
    return AppLocalizations::table(K::en);
}

const AppLocalizations &lookupAppLocalizations(const QLocale &locale)
{
    // AnyTerritory becomes an empty country, which sends Chinese to the plain zh table.
    const QString country = locale.territory() == QLocale::AnyTerritory ? QString()
                                                                         : QLocale::territoryToCode(locale.territory());
    return lookupAppLocalizations(QLocale::languageToCode(locale.language()), country);
}

const AppLocalizations &appLocalizations()
{
    return g_installed ? *g_installed : AppLocalizations::table(AppLocalizations::Kind::en);
}

void installAppLocalizations(const QLocale &uiLocale)
{
    const AppLocalizations *next = &lookupAppLocalizations(uiLocale);
    // When the table is unchanged there is no bump, so QML bindings are not redrawn.
    if (next == g_installed)
        return;
    g_installed = next;
    // The bump comes after the pointer switch, so bindings that read again get the new table.
    L10nBridge::instance().bump();
}

QString inlineText(const QString &en, const QString &zhCN, const QString &zhHK)
{
    switch (appLocalizations().kind()) {
    case AppLocalizations::Kind::en: return en;
    case AppLocalizations::Kind::zhHK: return zhHK;
    case AppLocalizations::Kind::zhCN:
    // The plain zh table shares the zh_CN inline form.
    case AppLocalizations::Kind::zh: return zhCN;
    }
    return en;
}

QString inlineTextZh(const QString &en, const QString &zh)
{
    // zh_CN, zh_HK and plain zh all get the Chinese form.
    return appLocalizations().kind() == AppLocalizations::Kind::en ? en : zh;
}

QString inlineTextZhCN(const QString &en, const QString &zhCN)
{
    const auto k = appLocalizations().kind();
    return (k == AppLocalizations::Kind::zhCN || k == AppLocalizations::Kind::zh) ? zhCN : en;
}

L10nBridge &L10nBridge::instance()
{
    static L10nBridge bridge;
    return bridge;
}

void L10nBridge::bump()
{
    ++m_revision;
    emit changed();
}
