/*
 * Builds, stores and reads back one profile. fromJson checks every stored key and feeds a
 * ProfileFields record into the constructor, which fills in a missing update time and id. snapshot
 * copies the persisted fields, sharing the node list through an immutable NodesBlob, and
 * ProfileSnapshot::toJson writes them back with the nodes as JSON text that the blob encodes at
 * most once. Each setter emits changed(), and the account checks (isNeedUpdate, isTimeout, isFree,
 * isCustom) read the fields at call time against Clock::now().
 */
#include "models/profile_item.h"
#include "core/utils.h"
#include "foundation/clock.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <stdexcept>

QString profileTypeText(ProfileType t)
{
    // Indexed by the enum's value, so this order must match ProfileType's; the last name is
    // spelled as the enum spells it.
    static const char *names[] = {"singBox", "clash", "clashMeta", "v2rayN", "unknow"};
    return QStringLiteral("ProfileType.") + QLatin1String(names[static_cast<int>(t)]);
}

ProfileItem::ProfileItem(QString content, QString name, ProfileContentType contentType, Fields f)
    : m_id(std::move(f.id))
    , m_userID(std::move(f.userID))
    , m_pladID(std::move(f.pladID))
    , m_iapData(std::move(f.iapData))
    , m_payment(std::move(f.payment))
    , m_lastUpdate(f.lastUpdate)
    , m_lastUpdateMicros(f.lastUpdateMicros)
    , m_name(std::move(name))
    , m_data(std::move(f.data))
    , m_profileType(f.profileType)
    , m_runType(f.profileRunType)
    , m_contentType(contentType)
    , m_content(std::move(content))
    , m_total(f.total)
    , m_nodes(std::make_shared<NodesBlob>(f.nodes.is_array() ? std::move(f.nodes) : OJson::array()))
    , m_used(f.used)
    , m_webUrl(std::move(f.webUrl))
    , m_expiredDate(f.expiredDate)
    , m_updateInterval(f.updateInterval)
{
    // A profile made without a time counts as updated now, with no sub-millisecond part.
    if (!m_lastUpdate.isValid()) {
        m_lastUpdate = Clock::now();
        m_lastUpdateMicros = 0;
    }
    // Runs only for a new profile; isFree reads m_pladID, which the initialiser list has already
    // set.
    if (m_id.isEmpty()) {
        m_id = uuidWithoutBash();
        // One user has one free profile: its id is the user's id.
        if (isFree())
            m_id = m_userID;
    }
}

QString ProfileItem::formatLastUpdate(const QDateTime &t, int micros)
{
    QString s = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // Micros, 0 to 999, extend the three millisecond digits to six: 123 ms and 400 µs give
    // ".123400". Zero writes only ".123", which parseLastUpdate reads back as the same time.
    if (micros != 0)
        s += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return s;
}

QDateTime ProfileItem::parseLastUpdate(const QString &text, int *micros)
{
    // Accepts a 4 to 6 digit year, 'T' or a space, optional minutes and seconds with or without
    // colons, a fraction of any length of which six digits are kept, and an optional Z or ±hh[:mm]
    // zone.
    static const QRegularExpression re(QStringLiteral(
        R"(^([+-]?\d{4,6})-(\d\d)-(\d\d)[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d{1,6})\d*)?)?)?\s?(Z|[+-]\d\d(?::?\d\d)?)?$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(text);
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    QString frac = m.captured(7);
    // Pads to microseconds: ".1234" becomes 123400, which is split into 123 ms and 400 µs.
    frac = frac.leftJustified(6, QLatin1Char('0'));
    const int us = frac.toInt();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), us / 1000);
    // Missing minutes or seconds capture as empty and read as 0; an impossible date or time such
    // as month 13 makes the whole parse fail.
    if (!date.isValid() || !time.isValid())
        return {};
    if (micros)
        *micros = us % 1000;
    const QString zone = m.captured(8);
    // Without a zone the time is taken as local.
    if (zone.isEmpty())
        return QDateTime(date, time);
    int offset = 0;
    if (zone.compare(QLatin1String("z"), Qt::CaseInsensitive) != 0) {
        QString digits = zone.mid(1).remove(QLatin1Char(':'));
        // "+05:30" gives the digits "0530" and 19800 seconds; "+05" gives 18000, because mid(2) is
        // empty and reads as 0.
        offset = digits.left(2).toInt() * 3600 + digits.mid(2).toInt() * 60;
        if (zone.startsWith(QLatin1Char('-')))
            offset = -offset;
    }
    // Converted to local time, so the stored offset itself is not kept.
    return QDateTime(date, time, QTimeZone(offset)).toLocalTime();
}

namespace {

const OJson &require(const OJson &map, const char *key)
{
    // Each require helper throws std::runtime_error naming the key; these are the exceptions
    // fromJson's callers see.
    auto it = map.find(key);
    if (it == map.end())
        throw std::runtime_error(std::string("profile: missing key ") + key);
    return *it;
}

QString requireString(const OJson &map, const char *key)
{
    const OJson &v = require(map, key);
    if (!v.is_string())
        throw std::runtime_error(std::string("profile: ") + key + " is not a string");
    return fromStd(v.get<std::string>());
}

qint64 requireInt(const OJson &map, const char *key)
{
    const OJson &v = require(map, key);
    if (!v.is_number_integer())
        throw std::runtime_error(std::string("profile: ") + key + " is not an integer");
    return v.get<qint64>();
}

template<typename E>
E requireIndex(const OJson &map, const char *key, int count)
{
    // count is the number of enum values, so 5 for ProfileType allows 0 to 4.
    const qint64 i = requireInt(map, key);
    if (i < 0 || i >= count)
        throw std::runtime_error(std::string("profile: ") + key + " index out of range");
    return static_cast<E>(i);
}

} // namespace

std::shared_ptr<ProfileItem> ProfileItem::fromJson(const OJson &map)
{
    if (!map.is_object())
        throw std::runtime_error("profile: not an object");
    Fields f;
    f.id = requireString(map, "id");
    f.userID = requireString(map, "userID");
    // pladID alone may be absent or null, which leaves it empty; any other missing key throws.
    auto plad = map.find("pladID");
    if (plad != map.end() && !plad->is_null()) {
        if (!plad->is_string())
            throw std::runtime_error("profile: pladID is not a string");
        f.pladID = fromStd(plad->get<std::string>());
    }
    f.iapData = requireString(map, "iapData");
    f.payment = requireString(map, "payment");
    const QString last = requireString(map, "lastUpdate");
    // The sub-millisecond part is kept so that a save writes the same text back.
    f.lastUpdate = parseLastUpdate(last, &f.lastUpdateMicros);
    if (!f.lastUpdate.isValid())
        throw std::runtime_error("profile: lastUpdate is not an ISO 8601 time");
    const QString name = requireString(map, "name");
    f.data = requireString(map, "data");
    f.profileType = requireIndex<ProfileType>(map, "profileType", 5);
    f.profileRunType = requireIndex<ProfileRunType>(map, "profileRunType", 2);
    const auto contentType = requireIndex<ProfileContentType>(map, "profileContentType", 2);
    const QString content = requireString(map, "content");
    f.total = requireInt(map, "total");
    // "nodes" holds the list as JSON text inside the JSON, so it is parsed a second time.
    const QString nodesText = requireString(map, "nodes");
    f.nodes = OJson::parse(nodesText.toStdString()); // throws on bad JSON
    if (!f.nodes.is_array())
        throw std::runtime_error("profile: nodes is not a list");
    f.used = requireInt(map, "used");
    f.webUrl = requireString(map, "webUrl");
    f.expiredDate = requireInt(map, "expiredDate");
    f.updateInterval = requireInt(map, "updateInterval");
    // The list is taken out first so that it is moved once rather than copied, and the constructor
    // wraps only an empty list.
    OJson nodes = std::move(f.nodes);
    f.nodes = OJson::array();
    auto profile = std::make_shared<ProfileItem>(content, name, contentType, std::move(f));
    // The stored text is what the next save would write again; keep it instead of
    // re-encoding thousands of nodes on the first save.
    profile->m_nodes = std::make_shared<NodesBlob>(std::move(nodes), nodesText.toStdString());
    return profile;
}

// An empty text means none was given, so text() encodes the list on its first call.
NodesBlob::NodesBlob(OJson nodes, std::string text)
    : m_nodes(std::move(nodes)), m_text(std::move(text)), m_hasText(!m_text.empty())
{
}

const std::string &NodesBlob::text() const
{
    // call_once makes the lazy encoding happen only once, even when a save worker and the GUI
    // thread ask at the same time.
    std::call_once(m_once, [this] {
        if (!m_hasText)
            m_text = dumpJson(m_nodes);
    });
    return m_text;
}

ProfileSnapshot ProfileItem::snapshot() const
{
    ProfileSnapshot s;
    s.id = m_id;
    s.userID = m_userID;
    s.pladID = m_pladID;
    s.iapData = m_iapData;
    s.payment = m_payment;
    // lastUpdate is formatted here, so the snapshot holds text only.
    s.lastUpdate = formatLastUpdate(m_lastUpdate, m_lastUpdateMicros);
    s.name = m_name;
    s.data = m_data;
    s.profileType = static_cast<int>(m_profileType);
    s.profileRunType = static_cast<int>(m_runType);
    s.profileContentType = static_cast<int>(m_contentType);
    s.content = m_content;
    s.total = m_total;
    // The blob pointer is shared, not copied; a later setNodes makes a new blob and leaves this
    // one intact.
    s.nodes = m_nodes;
    s.used = m_used;
    s.webUrl = m_webUrl;
    s.expiredDate = m_expiredDate;
    s.updateInterval = m_updateInterval;
    return s;
}

OJson ProfileSnapshot::toJson() const
{
    OJson j = OJson::object();
    j["id"] = toStd(id);
    j["userID"] = toStd(userID);
    // An absent or null pladID was read as empty and is written back as an empty string.
    j["pladID"] = toStd(pladID);
    j["iapData"] = toStd(iapData);
    j["payment"] = toStd(payment);
    j["lastUpdate"] = toStd(lastUpdate);
    j["name"] = toStd(name);
    j["data"] = toStd(data);
    j["profileType"] = profileType;
    j["profileRunType"] = profileRunType;
    j["profileContentType"] = profileContentType;
    j["content"] = toStd(content);
    j["total"] = total;
    // Written as a string that holds the encoded list, which is the form fromJson expects.
    j["nodes"] = nodes->text();
    j["used"] = used;
    j["webUrl"] = toStd(webUrl);
    j["expiredDate"] = expiredDate;
    j["updateInterval"] = updateInterval;
    return j;
}

OJson ProfileItem::toJson() const
{
    return snapshot().toJson();
}

bool ProfileItem::isNeedUpdate() const
{
    if (!m_lastUpdate.isValid())
        return true;
    // An interval of 0 turns automatic updates off.
    if (m_updateInterval == 0)
        return false;
    const qint64 minutes = m_lastUpdate.msecsTo(Clock::now()) / 60000;
    // The interval is in hours and elapsed time is counted in whole minutes: with an interval of
    // 2, a profile is due after 121 minutes, not at 120.
    return minutes > m_updateInterval * 60;
}

bool ProfileItem::isTimeout() const
{
    // Used quota that reaches the total counts as timed out, and that includes a total of 0 with
    // nothing used.
    if (m_used >= m_total)
        return true;
    if (m_expiredDate == 0)
        return false;
    // expiredDate is in seconds since the epoch; 0 means no expiry.
    const QDateTime expiry = QDateTime::fromMSecsSinceEpoch(m_expiredDate * 1000);
    const qint64 seconds = Clock::now().msecsTo(expiry) / 1000; // truncated toward zero
    // Because of the truncation, a time 999 ms past expiry still gives 0 and does not yet count as
    // timed out.
    return seconds < 0;
}

QString ProfileItem::planTail() const
{
    // The plan code is the part after the last dot, or the whole id when there is no dot: "x.y.0"
    // gives "0".
    const int dot = m_pladID.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? m_pladID : m_pladID.mid(dot + 1);
}

bool ProfileItem::isFree() const
{
    return planTail() == QLatin1String("0");
}

bool ProfileItem::isCustom() const
{
    return planTail() == QLatin1String("-1");
}

void ProfileItem::refreshUpdateTime()
{
    setLastUpdate(Clock::now());
}

void ProfileItem::setIsLoading(bool value)
{
    m_isLoading = value;
    // The callback runs before the signal, with the member already set.
    if (loadingCallback)
        loadingCallback(value);
    emit isLoadingChanged(value);
}

// Each generated setter assigns the value and emits changed(), even when the value is unchanged.
#define LUMORA_SETTER(fn, member, type)   \
    void ProfileItem::fn(type v)          \
    {                                     \
        member = v;                       \
        emit changed();                   \
    }
LUMORA_SETTER(setName, m_name, const QString &)
LUMORA_SETTER(setContent, m_content, const QString &)
LUMORA_SETTER(setPayment, m_payment, const QString &)
LUMORA_SETTER(setData, m_data, const QString &)
LUMORA_SETTER(setProfileType, m_profileType, ProfileType)
LUMORA_SETTER(setTotal, m_total, qint64)
LUMORA_SETTER(setUsed, m_used, qint64)
LUMORA_SETTER(setWebUrl, m_webUrl, const QString &)
LUMORA_SETTER(setExpiredDate, m_expiredDate, qint64)
LUMORA_SETTER(setUpdateInterval, m_updateInterval, qint64)
#undef LUMORA_SETTER

void ProfileItem::setLastUpdate(const QDateTime &t)
{
    // Any micros belonged to the old time, so they are cleared.
    m_lastUpdate = t;
    m_lastUpdateMicros = 0;
    emit changed();
}

void ProfileItem::setNodes(OJson nodes)
{
    // A value that is not a list becomes an empty list. A fresh blob is made, so snapshots taken
    // earlier keep their own list and text.
    m_nodes = std::make_shared<NodesBlob>(nodes.is_array() ? std::move(nodes) : OJson::array());
    emit changed();
}
