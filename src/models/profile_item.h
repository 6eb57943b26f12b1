#pragma once
#include "foundation/json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

// Stored by index: the order is part of the preferences format.
enum class ProfileType { singBox, clash, clashMeta, v2rayN, unknow };
enum class ProfileContentType { local, remote };
enum class ProfileRunType { defaultTemplate, orginal };

QString profileTypeText(ProfileType t);

// Every persisted field; the constructor takes content, name and content type
// first and the rest as optional values.
// A node list and its stored text, shared and never changed once made: saves read it
// on a worker while the profile may already hold a newer list. The text is encoded
// at most once, on whichever thread asks first.
class NodesBlob
{
public:
    explicit NodesBlob(OJson nodes, std::string text = {});
    const OJson &nodes() const { return m_nodes; }
    const std::string &text() const;

private:
    OJson m_nodes;
    mutable std::once_flag m_once;
    mutable std::string m_text;
    bool m_hasText;
};

// The persisted fields at one moment; cheap to take (shared texts) and safe to read
// on another thread.
struct ProfileSnapshot
{
    QString id, userID, pladID, iapData, payment, lastUpdate, name, data, content, webUrl;
    int profileType = 0, profileRunType = 0, profileContentType = 0;
    qint64 total = 0, used = 0, expiredDate = 0, updateInterval = 0;
    std::shared_ptr<const NodesBlob> nodes;

    OJson toJson() const;
};

struct ProfileFields
{
    QString id;
    QString userID;
    QString pladID;
    QString iapData;
    QString payment;
    QDateTime lastUpdate; // invalid: now
    int lastUpdateMicros = 0; // sub-millisecond part kept for a faithful round trip
    QString data;
    ProfileType profileType = ProfileType::unknow;
    ProfileRunType profileRunType = ProfileRunType::defaultTemplate;
    qint64 total = 0;
    OJson nodes = OJson::array();
    qint64 used = 0;
    QString webUrl;
    qint64 expiredDate = 0;
    qint64 updateInterval = 0;
};


// One profile: a subscription URL (remote) or a typed-in configuration (local), with
// what its last download produced and what its server reported about the account.
class ProfileItem : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString content READ content NOTIFY changed)
    Q_PROPERTY(QString webUrl READ webUrl NOTIFY changed)
    Q_PROPERTY(QString payment READ payment NOTIFY changed)
    Q_PROPERTY(qint64 total READ total NOTIFY changed)
    Q_PROPERTY(qint64 used READ used NOTIFY changed)
    Q_PROPERTY(qint64 expiredDate READ expiredDate NOTIFY changed)
    Q_PROPERTY(qint64 updateInterval READ updateInterval NOTIFY changed)
    Q_PROPERTY(QDateTime lastUpdate READ lastUpdate NOTIFY changed)
    Q_PROPERTY(int nodeCount READ nodeCount NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isPaid READ isPaid NOTIFY changed)
    Q_PROPERTY(bool isFree READ isFree NOTIFY changed)
    Q_PROPERTY(bool isCustom READ isCustom NOTIFY changed)
    Q_PROPERTY(bool isTimeout READ isTimeout NOTIFY changed)
    Q_PROPERTY(bool isRemote READ isRemote NOTIFY changed)

public:
    using Fields = ProfileFields;

    ProfileItem(QString content, QString name, ProfileContentType contentType, Fields fields = {});

    // Throws std::exception on a missing key, a wrong type, an index out of range,
    // "nodes" that is not a JSON list or an unparsable "lastUpdate".
    static std::shared_ptr<ProfileItem> fromJson(const OJson &map);
    OJson toJson() const;
    ProfileSnapshot snapshot() const;

    static QString formatLastUpdate(const QDateTime &t, int micros);
    // Parses the ISO 8601 forms the store may hold; returns an invalid time on failure.
    static QDateTime parseLastUpdate(const QString &text, int *micros);

    bool isNeedUpdate() const;
    bool isTimeout() const;
    bool isFree() const;
    bool isCustom() const;
    bool isPaid() const { return !m_content.isEmpty(); }
    bool isRemote() const { return m_contentType == ProfileContentType::remote; }
    void refreshUpdateTime();

    bool isLoading() const { return m_isLoading; }
    void setIsLoading(bool value);
    std::function<void(bool)> loadingCallback;

    // Refreshes the profile: download (remote) or re-parse (local). Throws on failure.
    QCoro::Task<> update(QString language);

    // Readers of a subscription server's response headers (names in lower case), applied
    // by update() in this order. parseSubscriptionUserInfo throws on a non-integer value.
    using ResponseHeaders = QHash<QString, QString>;
    void parseSubscriptionUserInfo(const ResponseHeaders &headers);
    void parseWebUrl(const ResponseHeaders &headers);
    void parseUpdateInterval(const ResponseHeaders &headers);
    void parseName(const ResponseHeaders &headers);
    // The file name of a "content-disposition" value, or "".
    static QString parseFileNameFromContentDisposition(const QString &text);
    // The body as text in the charset of `contentType` (ISO 8859-1 when none or unknown);
    // throws when the bytes are not valid in the named charset.
    static QString decodeBody(const QByteArray &body, const QString &contentType);

    const QString &id() const { return m_id; }
    const QString &userID() const { return m_userID; }
    const QString &pladID() const { return m_pladID; }
    const QString &iapData() const { return m_iapData; }
    const QString &payment() const { return m_payment; }
    const QDateTime &lastUpdate() const { return m_lastUpdate; }
    const QString &name() const { return m_name; }
    const QString &data() const { return m_data; }
    ProfileType profileType() const { return m_profileType; }
    ProfileRunType profileRunType() const { return m_runType; }
    ProfileContentType profileContentType() const { return m_contentType; }
    const QString &content() const { return m_content; }
    qint64 total() const { return m_total; }
    const OJson &nodes() const { return m_nodes->nodes(); }
    int nodeCount() const { return static_cast<int>(m_nodes->nodes().size()); }
    qint64 used() const { return m_used; }
    const QString &webUrl() const { return m_webUrl; }
    qint64 expiredDate() const { return m_expiredDate; }
    qint64 updateInterval() const { return m_updateInterval; }

    void setName(const QString &v);
    void setContent(const QString &v);
    void setPayment(const QString &v);
    void setData(const QString &v);
    void setProfileType(ProfileType v);
    void setNodes(OJson nodes);
    void setTotal(qint64 v);
    void setUsed(qint64 v);
    void setWebUrl(const QString &v);
    void setExpiredDate(qint64 v);
    void setUpdateInterval(qint64 v);
    void setLastUpdate(const QDateTime &t);

    // The "nodes" value as stored: the node list encoded once more as JSON text.
    // Cached, because a large list is saved far more often than it changes.
    const std::string &nodesText() const { return m_nodes->text(); }

signals:
    void changed();
    void isLoadingChanged(bool isLoading);

private:
    QString planTail() const;

    QString m_id;
    QString m_userID;
    QString m_pladID;
    QString m_iapData;
    QString m_payment;
    QDateTime m_lastUpdate;
    int m_lastUpdateMicros = 0;
    QString m_name;
    QString m_data;
    ProfileType m_profileType;
    ProfileRunType m_runType;
    ProfileContentType m_contentType;
    QString m_content;
    qint64 m_total;
    std::shared_ptr<const NodesBlob> m_nodes;
    qint64 m_used;
    QString m_webUrl;
    qint64 m_expiredDate;
    qint64 m_updateInterval;
    bool m_isLoading = false;
};

using ProfilePtr = std::shared_ptr<ProfileItem>;
